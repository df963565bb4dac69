#include "ext/rules/document.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "ext/rules/charset.h"
#include "model/error.h"

namespace wendloft::rules {
namespace {

constexpr std::int64_t kMax = 8 << 20;

std::shared_ptr<const document> Make(std::string body, std::string_view type, std::string_view as = "auto",
                                     std::int64_t maxBytes = kMax) {
  auto d = makeDocument(base::ParseURL("https://h/p").value(), std::move(body), type, as, maxBytes);
  EXPECT_TRUE(d.has_value()) << d.error().Text();
  return d.value_or(nullptr);
}

std::string Detail(const base::Error& err) {
  auto coded = model::ErrorOf(err);
  if (!coded || coded->Code != "ext.failed") return "not ext.failed: " + err.Text();
  return coded->Params.at("Detail").Text();
}

TEST(MakeDocument, Kinds) {
  struct Case {
    const char* type;
    const char* as;
    const char* kind;
  } cases[] = {
      {"application/json", "auto", "json"},
      {"Application/Problem+JSON; charset=utf-8", "auto", "json"},
      {"text/json", "auto", "json"},
      {"text/plain", "auto", "html"},
      {"", "auto", "html"},
      {"application json", "auto", "html"},
      {"text/html", "json", "json"},
      {"application/json", "text", "text"},
      {"application/json", "html", "html"},
  };
  for (const auto& c : cases) {
    auto d = Make("[1]", c.type, c.as);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind(), c.kind) << c.type << " " << c.as;
  }
}

TEST(MakeDocument, JSONPages) {
  auto d = Make("\xEF\xBB\xBF{\"a\":1}", "application/json");
  ASSERT_NE(d, nullptr);
  auto v = d->jsonData();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(jsonText(**v), "{\"a\":1}");
  EXPECT_EQ(Detail(d->htmlRoot().error()),
            "the page is JSON, which css and xpath cannot read: use jsonpath or regex");

  auto bad = makeDocument(base::URL{}, "{\"a\":", "application/json", "auto", kMax);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(Detail(bad.error()).starts_with("the page is not JSON: parse error")) << Detail(bad.error());

  // A text page is read as HTML by css and xpath, never as JSON.
  auto text = Make("{\"a\":1}", "application/json", "text");
  EXPECT_TRUE(text->htmlRoot().has_value());
  EXPECT_EQ(Detail(text->jsonData().error()),
            "the page is not JSON, which jsonpath reads: use css, xpath or regex, or fetch it as: json");
  EXPECT_EQ(Make("", "text/html")->text(), "");
}

TEST(MakeDocument, HTMLThatDoesNotParse) {
  std::string page;
  for (int i = 0; i < 1000; i++) page += "<div>";
  auto d = Make(page, "text/html");
  EXPECT_EQ(Detail(d->htmlRoot().error()), "the page is not HTML: elements nested more than 512 levels deep");
}

TEST(Charset, Decoding) {
  struct Case {
    const char* name;
    std::string body;
    const char* type;
    std::string want;
  } cases[] = {
      {"utf8_unchanged", "<p>\xC3\xA9\xEF\xBB\xBF</p>", "text/html; charset=windows-1251", "<p>é\xEF\xBB\xBF</p>"},
      {"windows_1251_by_content_type", "<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>", "text/html; charset=\"Windows-1251\"",
       "<p>Привет</p>"},
      {"shift_jis_by_meta_only", "<meta charset=\"Shift_JIS\"><p>\x93\xfa\x96\x7b</p>", "text/html",
       "<meta charset=\"Shift_JIS\"><p>日本</p>"},
      {"meta_http_equiv", "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>\xF0",
       "text/html", "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>П"},
      {"meta_content_without_pragma_ignored", "<meta content='charset=koi8-r'>\xF0", "text/html",
       "<meta content='charset=koi8-r'>ð"},
      {"undeclared_is_windows_1252", "\x93quoted\x94", "text/html", "\u201Cquoted\u201D"},
      {"latin1_label_is_windows_1252", "\x80", "text/html; charset=latin1", "\u20AC"},
      {"unknown_label_falls_through", "\x93", "text/html; charset=nonsense", "\u201C"},
      {"utf16le_bom", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "text/html; charset=windows-1251", "<p>é"},
      {"utf16be_bom", std::string("\xFE\xFF\0a\x4E\x2D", 6), "text/html", "a中"},
      {"utf8_bom_repairs", "\xEF\xBB\xBF" "a\xFF", "text/html", "a\xEF\xBF\xBD"},
      {"meta_utf16_means_utf8", "<meta charset=utf-16>\xC3\xA9\xFF", "text/html", "<meta charset=utf-16>é\xEF\xBF\xBD"},
      {"meta_in_comment_ignored", "<!-- <meta charset=koi8-r> -->\xF0", "text/html",
       "<!-- <meta charset=koi8-r> -->ð"},
      {"x_user_defined", "\x80", "text/html; charset=x-user-defined", "\uF780"},
  };
  for (const auto& c : cases) {
    auto d = Make(c.body, c.type, "html");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text(), c.want) << c.name;
  }
  // Past the first 1024 bytes a declaration is not seen.
  std::string late = std::string(1024, ' ') + "<meta charset=koi8-r>\xF0";
  EXPECT_TRUE(Make(late, "text/html")->text().ends_with("ð"));
}

TEST(Charset, EveryEncodingDecodes) {
  for (const char* label :
       {"ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7",
        "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14", "iso-8859-15",
        "koi8-r", "koi8-u", "macintosh", "windows-874", "windows-1250", "windows-1251",
        "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257",
        "windows-1258", "x-mac-cyrillic", "gbk", "gb18030", "big5", "euc-jp", "iso-2022-jp", "shift_jis",
        "euc-kr", "utf-16be", "utf-16le", "x-user-defined"}) {
    ASSERT_FALSE(encodingOfLabel(label).empty()) << label;
    std::string out = decodeBody("\xA4\xA2\xB0\xA1", std::string("text/html; charset=") + label, 100);
    EXPECT_TRUE(base::ValidUTF8(out)) << label;
  }
  // ICU has no ISO-8859-16; such a page stays as it arrived.
  EXPECT_EQ(decodeBody("\xA1", "text/html; charset=iso-8859-16", 100), "\xA1");
  EXPECT_EQ(encodingOfLabel(" LATIN1 "), "windows-1252");
  EXPECT_EQ(encodingOfLabel("utf-7"), "");
}

TEST(Charset, CutOnACharacterBoundary) {
  // Each 0xCF is two bytes in UTF-8: 11 bytes to 10 at most gives 5 characters.
  auto d = Make(std::string(11, '\xCF'), "text/html; charset=windows-1251", "html", 5);
  EXPECT_EQ(d->text(), "ППППП");
  d = Make(std::string(11, '\x93'), "text/html", "html", 5);  // three bytes each
  EXPECT_EQ(d->text().size(), 9u);
  EXPECT_TRUE(base::ValidUTF8(d->text()));
}

TEST(MediaType, Table) {
  EXPECT_EQ(mediaType("Text/HTML; charset=x"), "text/html");
  EXPECT_EQ(mediaType(" application/ld+json "), "application/ld+json");
  EXPECT_EQ(mediaType("text"), "");
  EXPECT_EQ(mediaType("text/"), "");
  EXPECT_EQ(mediaType("a b/c"), "");
  EXPECT_EQ(mediaType(""), "");
}

}  // namespace
}  // namespace wendloft::rules
