/*
 * Checks hostXMLParse, which turns XML text into JSON, first against a table of documents and then
 * against its limits on depth, elements and size. It is called either with nullptr, as outside a
 * call, or with a Recorder in place of the call. For the element and size limits the two differ:
 * inside a call the error carries the code ext.limit and also reaches the Recorder through fail.
 * The helpers build documents of an exact depth or element count, so that a test can stand on a
 * limit and one past it.
 */
#include "ext/script/xml/xml.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/error.h"

namespace wendloft::xml {
namespace {

struct Recorder : CallFailure {
  std::vector<base::Error> failures;
  void fail(const base::Error& err) override { failures.push_back(err); }
};

// Folds both outcomes into one string, so that the table can hold expected failures beside
// expected JSON.
std::string parsed(std::string_view text) {
  auto json = hostXMLParse(text, nullptr);
  return json ? *json : "error: " + json.error().Text();
}

std::string nested(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<e>";
  for (std::size_t i = 0; i < depth; ++i) s += "</e>";
  return s;
}

// The root counts as an element, which is why the loop starts at 1: elements = 3 gives the root
// and two empty children.
std::string flat(std::size_t elements) {
  std::string s = "<r>";
  for (std::size_t i = 1; i < elements; ++i) s += "<i/>";
  return s + "</r>";
}

// Whole strings are compared, so the cases also fix the order of the members (name, ns, attrs,
// text, children) and that empty ones are left out.
TEST(XML, DocumentsReadAsJSON) {
  struct Case {
    std::string name, text, json;
  } cases[] = {
      {"bom and blank lines before the declaration",
       "\xEF\xBB\xBF\n\r\n\t <?xml version=\"1.0\"?>\n<r>x</r>", R"({"name":"r","text":"x"})"},
      {"form feed and bytes of a single-byte encoding removed",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>a\fb caf\xE9 \xEF\xBF\xBE!</r>",
       R"({"name":"r","text":"ab caf !"})"},
      {"references", "<r a=\"&lt;&quot;&copy;\">a&nbsp;b &bogus; &amp;&#65;&#x42;&#0;&#xD800; & &nbsp</r>",
       "{\"name\":\"r\",\"attrs\":{\"a\":\"<\\\"\xC2\xA9\"},\"text\":\"a\xC2\xA0"
       "b &bogus; &AB&#0;&#xD800; & &nbsp\"}"},
      {"default namespace on the root and its children, never in attrs",
       R"(<feed xmlns="urn:f" xmlns:m="urn:m" id="1"><entry><m:x/></entry><y:z xml:lang="en"/></feed>)",
       R"({"name":"feed","ns":"urn:f","attrs":{"id":"1"},"children":[{"name":"entry","ns":"urn:f",)"
       R"("children":[{"name":"x","ns":"urn:m"}]},{"name":"z","ns":"y","attrs":{"lang":"en"}}]})"},
      {"an inner declaration hides an outer one until its element ends",
       R"(<a xmlns="urn:1"><b xmlns="urn:2"><c/></b><d/><e xmlns=""/></a>)",
       R"({"name":"a","ns":"urn:1","children":[{"name":"b","ns":"urn:2","children":[{"name":"c","ns":"urn:2"}]},)"
       R"({"name":"d","ns":"urn:1"},{"name":"e"}]})"},
      {"unprefixed attribute wins; of prefixed ones the first stays",
       R"(<r p:a="1" a="2" q:a="3" p:b="4" q:b="5" xmlns:p="urn:p"/>)", R"({"name":"r","attrs":{"a":"2","b":"4"}})"},
      {"split text joined and trimmed, without the child's",
       "<r>\n  one <c> inner </c> two\r\n</r>",
       R"({"name":"r","text":"one  two","children":[{"name":"c","text":"inner"}]})"},
      {"white space only gives no text", "<r>  \n\t </r>", R"({"name":"r"})"},
      {"cdata, comments, instructions and declarations",
       "<!DOCTYPE r [<!ENTITY x \"boom\"> <!-- > -->]><r><!-- <no/> --><?pi > ?><![CDATA[<a>&x;]]>&x;</r>",
       R"({"name":"r","text":"<a>&x;&x;"})"},
      {"cut-off document gives what was read", "<r><a>x</a><b><c>y", 
       R"({"name":"r","children":[{"name":"a","text":"x"},{"name":"b","children":[{"name":"c","text":"y"}]}]})"},
      {"cut inside a tag", "<r><a>x</a><b att=\"1", R"({"name":"r","children":[{"name":"a","text":"x"}]})"},
      {"missing end tags supplied, stray ones ignored", "<r><a><b>1</a>2</x><c/></r>",
       R"({"name":"r","text":"2","children":[{"name":"a","children":[{"name":"b","text":"1"}]},{"name":"c"}]})"},
      {"unquoted and bare attributes", "<r a=1 b c='x y'/>", R"({"name":"r","attrs":{"a":"1","b":"","c":"x y"}})"},
      {"text outside the root is ignored", "junk<r/>more", R"({"name":"r"})"},
      {"two roots", "<a/><b/>", "error: ctx.xml.parse: more than one root element"},
      {"no element", "just text &amp; more", "error: ctx.xml.parse: no element in the text: not XML"},
      {"empty", "", "error: ctx.xml.parse: no element in the text: not XML"},
      {"syntax error before any element", "\n<1/>",
       "error: ctx.xml.parse: XML syntax error on line 1: expected element name after <"},
      {"syntax error once the root is closed", "<r/>\n<!-- open",
       "error: ctx.xml.parse: XML syntax error on line 2: unexpected end of text in comment"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.json) << c.name;
}

TEST(XML, DepthLimit) {
  EXPECT_TRUE(hostXMLParse(nested(64), nullptr).has_value());
  EXPECT_EQ(parsed(nested(65)), "error: ctx.xml.parse: elements nested more than 64 deep");
  // Inside a call the depth is no limit of the call: nothing is recorded.
  Recorder call;
  EXPECT_EQ(hostXMLParse(nested(65), &call).error().Text(), "ctx.xml.parse: elements nested more than 64 deep");
  EXPECT_TRUE(call.failures.empty());
}

TEST(XML, ElementLimit) {
  // The root and 249999 children: the largest count that passes.
  auto json = hostXMLParse(flat(250000), nullptr);
  ASSERT_TRUE(json.has_value()) << json.error().Text();
  // This ending shows that the last child was written and that the array and the root were closed
  // after it.
  EXPECT_TRUE(json->ends_with(R"({"name":"i"}]})"));

  const std::string over = flat(250001);
  auto outside = hostXMLParse(over, nullptr);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().Text(), "ctx.xml.parse: the document has too many elements");
  EXPECT_TRUE(base::Is(outside.error(), errXMLTooBig));

  Recorder call;
  // The same text inside a call: the error changes to the coded one, and the call is told exactly
  // once.
  auto inside = hostXMLParse(over, &call);
  ASSERT_FALSE(inside.has_value());
  const auto coded = model::ErrorOf(inside.error());
  ASSERT_TRUE(coded.has_value());
  EXPECT_EQ(coded->Code, "ext.limit");
  EXPECT_EQ(coded->Params, (model::ErrorParams{{"Limit", "items"}}));
  ASSERT_EQ(call.failures.size(), 1u);
  EXPECT_TRUE(model::HasCode(call.failures[0], "ext.limit"));
}

TEST(XML, SizeLimit) {
  std::string text = "<r>";
  // The root's tags take 3 + 4 = 7 bytes, so the text comes to exactly kMaxBytes.
  text += std::string(kMaxBytes - 7, 'x');
  text += "</r>";
  ASSERT_EQ(text.size(), 8388608u);
  auto json = hostXMLParse(text, nullptr);
  ASSERT_TRUE(json.has_value()) << json.error().Text();
  // The 7 bytes of tags go, and the JSON around the text adds 22: 20 up to its opening quote and 2
  // after it.
  EXPECT_EQ(json->size(), text.size() - 7 + 22);

  // One byte more is refused even as white space after the root, since the limit is on the whole
  // text.
  text += ' ';
  EXPECT_EQ(parsed(text), "error: ctx.xml.parse: the text is too long");
  Recorder call;
  auto inside = hostXMLParse(text, &call);
  ASSERT_FALSE(inside.has_value());
  const auto coded = model::ErrorOf(inside.error());
  ASSERT_TRUE(coded.has_value());
  EXPECT_EQ(coded->Code, "ext.limit");
  EXPECT_EQ(coded->Params, (model::ErrorParams{{"Limit", "size"}}));
  ASSERT_EQ(call.failures.size(), 1u);
}

TEST(XML, LimitsAreInjectable) {
  const Limits small{.MaxBytes = 10, .MaxElements = 2, .MaxDepth = 1};
  EXPECT_EQ(hostXMLParse("<r/>", nullptr, small).value(), R"({"name":"r"})");
  EXPECT_EQ(hostXMLParse("<r>          </r>", nullptr, small).error().Text(), "ctx.xml.parse: the text is too long");
  // At 7 bytes and two elements this keeps within the other two limits, so only the depth of a, 2
  // against 1, can fail.
  EXPECT_EQ(hostXMLParse("<r><a/>", nullptr, small).error().Text(),
            "ctx.xml.parse: elements nested more than 1 deep");
  // The limits not named keep their defaults, so only the element count is tight: two pass, three
  // fail.
  const Limits two{.MaxElements = 2};
  EXPECT_TRUE(hostXMLParse("<r><a/></r>", nullptr, two).has_value());
  EXPECT_TRUE(base::Is(hostXMLParse("<r><a/><b/></r>", nullptr, two).error(), errXMLTooBig));
}

}  // namespace
}  // namespace wendloft::xml
