/*
 * Checks the conversion of handler values through two tables and a few single tests. ResultTable
 * sends JSON text through Converter::result and so covers items, item, mediaOf and metaText on the
 * way, while OptionTable calls option alone, without the check of the whole list. In both, a row
 * either names the complete expected error text or brings a function that inspects the converted
 * value. The single tests cover what a row cannot express: the item limit, a page that does not
 * parse, and the checks on an option list.
 */
#include "ext/script/convert.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace wendloft::script {
namespace {

using base::Json;

// EXPECT_TRUE records bad JSON in a row but does not stop the test, so a null value is returned to
// let the caller go on. The row is then marked as failed whatever the conversion makes of null.
Json parse(std::string_view text) {
  auto v = base::ParseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// Returns the "Detail" parameter that failed() fills in. The two fallbacks give texts that no row
// expects, so a mismatch shows what arrived instead: the plain text of an error without a code, or
// the bare code when there is no Detail.
std::string detail(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return "(no code) " + err.Text();
  auto it = e->Params.find("Detail");
  if (it == e->Params.end()) return e->Code;
  return it->second.String();
}

// An empty fails means the value must convert, and check must then be set, since calling an empty
// std::function throws. Rows that expect an error leave check out.
struct ResultCase {
  const char* name;
  std::string value;  // JSON of what the handler returned
  std::string fails;  // the Detail when it fails
  std::function<void(const resource::Result&)> check = nullptr;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResultCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class ResultTable : public testing::TestWithParam<ResultCase> {};

TEST_P(ResultTable, Converts) {
  const auto& c = GetParam();
  // Each row gets its own converter with the default item limit and one engine protocol, which the
  // EngineProtocol row relies on. The page has a directory, so that relative links in the rows
  // have something to resolve against.
  Converter conv;
  conv.Protos = {"ext:demo/fast"};
  auto got = conv.result(parse(c.value), "https://example.com/dir/page");
  if (!c.fails.empty()) {
    ASSERT_FALSE(got.has_value());
    // The code is compared apart from the text, so an "ext.limit" error cannot pass for a
    // conversion error.
    EXPECT_TRUE(model::HasCode(got.error(), model::code::kExtFailed)) << got.error().Text();
    EXPECT_EQ(detail(got.error()), c.fails);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  c.check(*got);
}

// Longer than kMaxMediaText (300) and kMaxMetaText (4096), so that the rows using them are cut.
// Raising either limit past these lengths would leave the cutting untested.
const std::string k400(400, 'x');
const std::string k5000(5000, 'y');

// Messages are compared in full, so a change of wording in the converter needs the same change
// here. Where the link is not the subject, "url":"a" is the shortest item that converts. BlankURL
// and NullURL pair a bad entry with a good one: a single fault fails the whole result, and the
// index in the message counts from 0.
INSTANTIATE_TEST_SUITE_P(
    Script, ResultTable,
    testing::Values(
        ResultCase{"Empty", "[]", "the handler found nothing to download"},
        ResultCase{"EmptyResources", R"({"resources":[]})", "the handler found nothing to download"},
        ResultCase{"UnknownTop", R"({"resources":[{"url":"a"}],"next":1})",
                   "unknown field \"next\" in what the handler returned; it has resources and options"},
        ResultCase{"ResourcesNotList", R"({"options":[]})",
                   "the handler must return resources: an array like [{ url, filename }]"},
        ResultCase{"NotListOrObject", R"("x")",
                   "the handler must return an array of resources, or { resources, options }"},
        ResultCase{"BlankURL", R"([{"url":"   "},{"url":"b"}])", "resource 0: url: must be a non-empty string"},
        ResultCase{"NullURL", R"([{"url":"a"},{"url":null}])", "resource 1: url: must be a non-empty string"},
        ResultCase{"NotLink", R"([{"url":"javascript:x"}])",
                   "resource 0: url: \"javascript:x\" is not a link that can be downloaded"},
        ResultCase{"NotObject", R"([3])", "resource 0: must be an object like { url, filename }"},
        ResultCase{"UnknownField", R"([{"url":"a","cookies":[]}])", "resource 0: unknown field \"cookies\""},
        ResultCase{"LongUnknownField",
                   R"([{"url":"a","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":1}])",
                   "resource 0: unknown field \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\""},
        ResultCase{"Relative", R"([{"url":" ../f.zip ","filename":"a/b:c.zip"}])", "",
                   [](const resource::Result& r) {
                     // The blanks around " ../f.zip " are trimmed, then ".." climbs from /dir/ to
                     // the root of the page's host. An https link reports the protocol "http". In
                     // the file name the slash becomes "_" and the colon goes, so "a/b:c.zip"
                     // turns into "a_bc.zip".
                     ASSERT_EQ(r.Items.size(), 1u);
                     EXPECT_EQ(r.Items[0].Resource.URL, "https://example.com/f.zip");
                     EXPECT_EQ(r.Items[0].Resource.Protocol, "http");
                     EXPECT_EQ(r.Items[0].Resource.Filename, "a_bc.zip");
                     EXPECT_TRUE(r.Options.empty());
                   }},
        ResultCase{"HLSByExtension", R"([{"url":"https://e.com/v.m3u8"}])", "",
                   [](const resource::Result& r) { EXPECT_EQ(r.Items[0].Resource.Protocol, "hls"); }},
        ResultCase{"EngineProtocol", R"([{"url":"https://e.com/x","protocol":"ext:demo/fast"}])", "",
                   [](const resource::Result& r) { EXPECT_EQ(r.Items[0].Resource.Protocol, "ext:demo/fast"); }},
        ResultCase{"HTTPS", R"([{"url":"https://e.com/x","protocol":"https"}])",
                   "resource 0: protocol: should be http, bt, magnet, hls, dash or ftp, or the protocol of one "
                   "of the plugin's engines"},
        ResultCase{"EmptyProtocol", R"([{"url":"https://e.com/x","protocol":""}])",
                   "resource 0: protocol: should be http, bt, magnet, hls, dash or ftp, or the protocol of one "
                   "of the plugin's engines"},
        ResultCase{"FilenameNumber", R"([{"url":"a","filename":3}])", "resource 0: filename: must be a string"},
        ResultCase{"SizeFraction", R"([{"url":"a","size":1.5}])", "resource 0: size: must be a size in bytes"},
        ResultCase{"SizeNegative", R"([{"url":"a","size":-1}])", "resource 0: size: must be a size in bytes"},
        ResultCase{"Size2p63", R"([{"url":"a","size":9223372036854775808}])",
                   "resource 0: size: must be a size in bytes"},
        ResultCase{"Size2p63Float", R"([{"url":"a","size":9.223372036854775808e18}])",
                   "resource 0: size: must be a size in bytes"},
        ResultCase{"SizeText", R"([{"url":"a","size":"12"}])", "resource 0: size: must be a size in bytes"},
        ResultCase{"Sizes", R"([{"url":"a","size":0},{"url":"b","size":4611686018427387904},
                               {"url":"c","size":4.611686018427387904e18},{"url":"d","size":null}])",
                   "",
                   [](const resource::Result& r) {
                     // Covers both ends of the range and both number types. 4611686018427387904 is
                     // 2^62, the largest size allowed, once as an integer and once as a
                     // floating-point number that holds it exactly. The null size counts as not
                     // given and leaves 0.
                     EXPECT_EQ(r.Items[0].Resource.Size, 0);
                     EXPECT_EQ(r.Items[1].Resource.Size, std::int64_t{1} << 62);
                     EXPECT_EQ(r.Items[2].Resource.Size, std::int64_t{1} << 62);
                     EXPECT_EQ(r.Items[3].Resource.Size, 0);
                   }},
        ResultCase{"Headers", R"([{"url":"a","headers":{"Referer":"https://e.com/","X-Empty":""}}])", "",
                   [](const resource::Result& r) {
                     // Comparing the whole map also proves that X-Empty was accepted but not
                     // stored.
                     EXPECT_EQ(r.Items[0].Resource.Header,
                               (std::map<std::string, std::string>{{"Referer", "https://e.com/"}}));
                   }},
        ResultCase{"HeaderSpace", R"([{"url":"a","headers":{"X A":"b"}}])", "resource 0: headers.X A: not a header"},
        ResultCase{"HeaderLineFeed", R"([{"url":"a","headers":{"X-A":"b\nc"}}])",
                   "resource 0: headers.X-A: not a header"},
        ResultCase{"HeaderNotText", R"([{"url":"a","headers":{"X-A":1}}])", "resource 0: headers.X-A: not a header"},
        ResultCase{"HeaderCookie", R"([{"url":"a","headers":{"Cookie":"s=1"}}])",
                   "resource 0: headers.Cookie: the runtime sets this header; a plugin may not"},
        ResultCase{"HeaderProxyAuth", R"([{"url":"a","headers":{"PROXY-AUTHORIZATION":"x"}}])",
                   "resource 0: headers.PROXY-AUTHORIZATION: the runtime sets this header; a plugin may not"},
        ResultCase{"HeadersNotObject", R"([{"url":"a","headers":["a"]}])",
                   "resource 0: headers: must be an object of at most 32 strings"},
        ResultCase{"ChecksumUpperAlgo", R"([{"url":"a","checksum":{"algo":"SHA256","value":"ab"}}])",
                   "resource 0: checksum: must be { algo: 'md5' | 'sha1' | 'sha256', value: <hex> }"},
        ResultCase{"ChecksumNotHex", R"([{"url":"a","checksum":{"algo":"md5","value":"xyz"}}])",
                   "resource 0: checksum: must be { algo: 'md5' | 'sha1' | 'sha256', value: <hex> }"},
        ResultCase{"Checksum", R"([{"url":"a","checksum":{"algo":"sha256","value":"ABcd","note":1}}])", "",
                   [](const resource::Result& r) {
                     // ASSERT ends the check here, so the lines below do not dereference an empty
                     // optional. The row also carries an extra "note" key, which a checksum
                     // tolerates, and mixed-case digits, which come back in lower case.
                     ASSERT_TRUE(r.Items[0].Resource.Checksum.has_value());
                     EXPECT_EQ(r.Items[0].Resource.Checksum->Algo, "sha256");
                     EXPECT_EQ(r.Items[0].Resource.Checksum->Value, "abcd");
                   }},
        ResultCase{"PlaylistText", R"([{"url":"a","playlist":"yes"}])", "resource 0: playlist: must be true or false"},
        ResultCase{"Meta", R"([{"url":"a","meta":{"t":true,"n":1e21,"i":-7,"f":0.5,"z":-0.0,"e":"","s":"v"}}])", "",
                   [](const resource::Result& r) {
                     // The whole map is compared, so the missing "e" shows that empty texts are
                     // dropped. 1e21 must be written out as a 1 and 21 zeros without an exponent,
                     // and -0.0 must lose its sign.
                     EXPECT_EQ(r.Items[0].Meta, (std::map<std::string, std::string>{
                                                    {"t", "true"},
                                                    {"n", "1" + std::string(21, '0')},
                                                    {"i", "-7"},
                                                    {"f", "0.5"},
                                                    {"z", "0"},
                                                    {"s", "v"}}));
                   }},
        ResultCase{"MetaLong", R"([{"url":"a","meta":{"s":")" + k5000 + R"("}}])", "",
                   [](const resource::Result& r) { EXPECT_EQ(r.Items[0].Meta.at("s"), std::string(4096, 'y')); }},
        ResultCase{"MetaNested", R"([{"url":"a","meta":{"o":{"a":1}}}])",
                   "resource 0: meta.o: must be text, a number or a boolean"},
        ResultCase{"MetaNull", R"([{"url":"a","meta":{"o":null}}])",
                   "resource 0: meta.o: must be text, a number or a boolean"},
        ResultCase{"Media", R"([{"url":"a","media":{"title":"  )" + k400 + R"(  ","duration":61.5,"uploader":"u"}}])",
                   "",
                   [](const resource::Result& r) {
                     // The title is 400 letters with two blanks on each side. Trimming comes
                     // before the cut, so all 300 bytes kept are letters, and the dots are added
                     // after them.
                     ASSERT_TRUE(r.Items[0].Resource.Media.has_value());
                     EXPECT_EQ(r.Items[0].Resource.Media->Title, std::string(300, 'x') + "...");
                     EXPECT_EQ(r.Items[0].Resource.Media->Duration, 61.5);
                     EXPECT_EQ(r.Items[0].Resource.Media->Uploader, "u");
                   }},
        ResultCase{"MediaCutInCharacter",
                   R"([{"url":"a","media":{"title":")" + std::string(299, 'x') + "\xC3\xA9" + R"("}}])", "",
                   [](const resource::Result& r) {
                     // 299 letters and a two-byte character make 301 bytes, so the limit of 300
                     // falls between the two bytes. The half character must vanish: 299 letters
                     // and the dots remain.
                     EXPECT_EQ(r.Items[0].Resource.Media->Title, std::string(299, 'x') + "...");
                   }},
        ResultCase{"MediaDurationNegative", R"([{"url":"a","media":{"duration":-1}}])",
                   "resource 0: media: duration: must be seconds"},
        ResultCase{"MediaDurationLarge", R"([{"url":"a","media":{"duration":20000000}}])",
                   "resource 0: media: duration: must be seconds"},
        ResultCase{"MediaTitleNull", R"([{"url":"a","media":{"title":null}}])",
                   "resource 0: media: title: must be a string"},
        ResultCase{"MediaUnknown", R"([{"url":"a","media":{"views":1}}])", "resource 0: media: unknown field \"views\""},
        ResultCase{"OptionsNull", R"({"resources":[{"url":"a"}],"options":null})", "",
                   [](const resource::Result& r) { EXPECT_TRUE(r.Options.empty()); }},
        ResultCase{"OptionsBad", R"({"resources":[{"url":"a"}],"options":[{"key":"q","label":"Q"},{"key":"r"}]})",
                   "options: options[1]: label: must be a non-empty string"},
        ResultCase{"WithOptions",
                   R"({"resources":[{"url":"a"}],"options":[{"key":"q","label":"Quality","values":["720p",
                       {"value":"1080","label":"Full","detail":"big"}],"default":"720p"}]})",
                   "", [](const resource::Result& r) {
                     // Kind and reresolve are absent in this row, so their defaults show. The
                     // first value is a bare string and serves as its own label; the second is an
                     // object with a detail. The single default text becomes a list of one.
                     ASSERT_EQ(r.Options.size(), 1u);
                     EXPECT_EQ(r.Options[0].Kind, "single");
                     EXPECT_TRUE(r.Options[0].Reresolve);
                     ASSERT_EQ(r.Options[0].Values.size(), 2u);
                     EXPECT_EQ(r.Options[0].Values[0].Value, "720p");
                     EXPECT_EQ(r.Options[0].Values[0].Label, "720p");
                     EXPECT_EQ(r.Options[0].Values[1].Detail, "big");
                     EXPECT_EQ(r.Options[0].Default, std::vector<std::string>{"720p"});
                   }}));

TEST(ScriptResult, ItemLimitComesBeforeConversion) {
  Converter conv;
  // Every entry is broken: an item error would win if any were converted first.
  Json list = Json::array();
  // One more than kDefaultItems, which is 1000. If that default is raised, this count must rise
  // with it.
  for (int i = 0; i < 1001; i++) list.push_back(Json(i));
  auto got = conv.result(list, "https://example.com/");
  ASSERT_FALSE(got.has_value());
  auto e = model::ErrorOf(got.error());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code, model::code::kExtLimit);
  // The parameter names the limit that was reached, not its number.
  EXPECT_EQ(e->Params.at("Limit").String(), "items");

  // A list as long as the limit still converts, so the bound is inclusive.
  conv.Items = 2;
  auto two = conv.result(parse(R"([{"url":"a"},{"url":"b"}])"), "https://example.com/");
  EXPECT_TRUE(two.has_value());
}

// "not a page" gives items no base address. A link that is complete by itself does not need one,
// while the relative "a" has nothing to resolve against and fails.
TEST(ScriptResult, PageThatDoesNotParseLeavesAbsoluteLinks) {
  Converter conv;
  auto ok = conv.result(parse(R"([{"url":"https://e.com/a"}])"), "not a page");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->Items[0].Resource.URL, "https://e.com/a");
  auto rel = conv.result(parse(R"([{"url":"a"}])"), "not a page");
  EXPECT_FALSE(rel.has_value());
}

// Works like ResultCase, except that fails is the plain text of the error: option adds neither a
// code nor an index, so detail is not needed here.
struct OptionCase {
  const char* name;
  std::string value;  // JSON of one option
  std::string fails;  // option's error text, when it fails
  std::function<void(const model::Option&)> check = nullptr;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionTable : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, Converts) {
  const auto& c = GetParam();
  model::Option o;
  // Calling option directly skips model::CheckOptions. That is why rows without any values can
  // succeed here, though the same option fails in ListChecks.
  auto err = option(parse(c.value), o);
  if (!c.fails.empty()) {
    // A base::Error is true when it holds an error, so ASSERT_TRUE here means the conversion must
    // have failed.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.fails);
    return;
  }
  ASSERT_FALSE(err) << err.Text();
  c.check(o);
}

// The failing rows change one field at a time and keep key and label valid unless these are the
// subject, because option stops at the first fault. ValueCode and DefaultListNumber put a good
// entry before the bad one to show that every entry is looked at, not just the first.
INSTANTIATE_TEST_SUITE_P(
    Script, OptionTable,
    testing::Values(
        OptionCase{"NotObject", "[]", "must be an object like { key, label, values }"},
        OptionCase{"Unknown", R"({"key":"q","label":"Q","code":"x"})", "unknown field \"code\""},
        OptionCase{"KeyNull", R"({"key":null,"label":"Q"})", "key: must be a string"},
        OptionCase{"LabelEmpty", R"({"key":"q","label":""})", "label: must be a non-empty string"},
        OptionCase{"Reresolve", R"({"key":"q","label":"Q","reresolve":1})", "reresolve: must be true or false"},
        OptionCase{"Pattern", R"({"key":"q","label":"Q","pattern":1})", "pattern: must be a string"},
        OptionCase{"ValuesNotList", R"({"key":"q","label":"Q","values":"a"})", "values: must be an array"},
        OptionCase{"ValueCode", R"({"key":"q","label":"Q","values":["a",{"value":"b","code":"c"}]})",
                   "values[1]: unknown field \"code\""},
        OptionCase{"ValueNull", R"({"key":"q","label":"Q","values":[null]})",
                   "values[0]: must be a string or { value, label }"},
        OptionCase{"DefaultNumber", R"({"key":"q","label":"Q","default":5})",
                   "default: must be a value, an array of them, or true or false"},
        OptionCase{"DefaultListNumber", R"({"key":"q","label":"Q","default":["a",5]})",
                   "default: must be a value, or an array of them"},
        OptionCase{"HideWhenList", R"({"key":"q","label":"Q","hideWhen":[]})",
                   "hideWhen: must be an object of option keys to arrays of values"},
        OptionCase{"HideWhenEntry", R"({"key":"q","label":"Q","hideWhen":{"mode":"audio"}})",
                   "hideWhen.mode: must be an array of values"},
        OptionCase{"Defaults", R"({"key":"q","label":"Q","kind":null,"default":true,"hideWhen":{"a":["x","y"],"b":[]}})",
                   "",
                   [](const model::Option& o) {
                     // A null kind counts as absent and gives "single". The boolean default
                     // becomes the text "true", and "b" is missing from HideWhen because its list
                     // is empty.
                     EXPECT_EQ(o.Kind, "single");
                     EXPECT_TRUE(o.Reresolve);
                     EXPECT_EQ(o.Default, std::vector<std::string>{"true"});
                     EXPECT_EQ(o.HideWhen, (std::map<std::string, std::vector<std::string>>{{"a", {"x", "y"}}}));
                   }},
        OptionCase{"KindNumber", R"({"key":"q","label":"Q","kind":3,"reresolve":false,"pattern":"\\d+"})", "",
                   [](const model::Option& o) {
                     // A numeric kind is no error at this level but leaves Kind empty; ListChecks
                     // shows that the list check then refuses it. The JSON text "\\d+" decodes to
                     // \d+, which the C++ literal below spells with its own escape.
                     EXPECT_EQ(o.Kind, "");
                     EXPECT_FALSE(o.Reresolve);
                     EXPECT_EQ(o.Pattern, "\\d+");
                   }}));

TEST(ScriptOptions, ListChecks) {
  // A default-built Json is null, which stands for no options: it succeeds with an empty list and
  // does not reach the list check.
  EXPECT_TRUE(options(Json()).has_value());
  EXPECT_TRUE(options(Json())->empty());
  // An object is neither null nor an array, so it fails before any entry is read.
  auto notList = options(parse(R"({"key":"q"})"));
  ASSERT_FALSE(notList.has_value());
  EXPECT_EQ(notList.error().Text(), "must be an array of options");

  // The entry's own error stays attached under the index.
  auto second = options(parse(R"([{"key":"a","label":"A","values":["1"]},{"key":"b"},{"key":"c","label":"C"}])"));
  // Conversion stops at index 1, so the valid third entry changes nothing. The text has no
  // "options: " in front, because that part is added by Converter::result.
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "options[1]: label: must be a non-empty string");

  // A single option without values passes the entry checks and fails the list check.
  auto bare = options(parse(R"([{"key":"a","label":"A"}])"));
  ASSERT_FALSE(bare.has_value());
  // The expected text comes from CheckOptions itself, called on the option that the JSON should
  // turn into, so the test does not depend on the wording. It also shows that options passes a
  // list error on without an index.
  EXPECT_EQ(bare.error().Text(), model::CheckOptions({model::Option{.Key = "a", .Label = "A", .Kind = "single",
                                                                     .Reresolve = true}})
                                     .Text());
  // The kind 3 gets through option as an empty Kind, and this option has values, so the refusal
  // must come from the kind. Only the failure is tested, not its text.
  auto kind = options(parse(R"([{"key":"a","label":"A","kind":3,"values":["1"]}])"));
  EXPECT_FALSE(kind.has_value());
}

}  // namespace
}  // namespace wendloft::script
