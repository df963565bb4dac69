/*
 * Pins down which links are accepted, which protocol a URL gets and how file names are cleaned and
 * cut. Link cases run as separate parameterized tests, while the protocol and file name tables are
 * looped over inside a single test and label their failures with the link or case name. Expected
 * values are spelled out in full, including error texts, so a change of wording in a refusal
 * breaks these tests as well.
 */
#include "ext/resource/resource.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace wendloft::resource {
namespace {

// One row of the link table. When fails is set, want holds the complete message, and text must
// also come back unchanged in the NotLink payload.
struct LinkCase {
  const char* name;
  const char* base;  // null: no base
  std::string text;
  std::string want;   // the link, or the error text when fails
  bool fails = false;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTable : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTable, URL) {
  const auto& c = GetParam();
  // Stays empty for a case without a base, which then reaches URL as a null pointer; the optional
  // also keeps the parsed base alive during the call.
  std::optional<base::URL> b;
  if (c.base) {
    auto parsed = base::ParseURL(c.base);
    ASSERT_TRUE(parsed.has_value());
    b = *parsed;
  }
  auto got = URL(b ? &*b : nullptr, c.text);
  if (c.fails) {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Text(), c.want);
    const NotLink* nl = base::As<NotLink>(got.error());
    ASSERT_NE(nl, nullptr);
    // Compared with the full text, not the excerpt: for the 100-byte case the message is cut, but
    // the payload must not be.
    EXPECT_EQ(nl->Text, c.text);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, c.want);
}

// The scheme and colon take 11 bytes, so 89 letters make 100. The excerpt keeps 80 bytes, which
// leaves 80 - 11 = 69 letters in the expected message.
const std::string kLong100 = "javascript:" + std::string(89, 'a');

// The last argument names each test after its case. GoogleTest requires such names to be unique
// and made of letters, digits and underscores, so a new case's name has to follow that.
INSTANTIATE_TEST_SUITE_P(
    Resource, LinkTable,
    testing::Values(
        LinkCase{"blanks_around_space_inside", nullptr, " http://h/a b ", "http://h/a%20b"},
        LinkCase{"root_path_without_base", nullptr, "/a/b",
                 "\"/a/b\" is not a link that can be downloaded", true},
        LinkCase{"root_path_with_base", "https://x/y/z", "/a/b", "https://x/a/b"},
        LinkCase{"relative_with_base", "https://x/y/z", "w?q=1", "https://x/y/w?q=1"},
        LinkCase{"scheme_relative_with_base", "https://x/y/z", "//other/p", "https://other/p"},
        LinkCase{"full_link_ignores_base", "https://x/y/z", "ftp://f/a", "ftp://f/a"},
        LinkCase{"magnet_in_capitals_as_passed", nullptr, "MAGNET:?xt=urn:btih:ABC&dn=a%20b",
                 "MAGNET:?xt=urn:btih:ABC&dn=a%20b"},
        LinkCase{"sftp_and_ftps", nullptr, "SFTP://h:22/a", "sftp://h:22/a"},
        LinkCase{"javascript", nullptr, "javascript:alert(1)",
                 "\"javascript:alert(1)\" is not a link that can be downloaded", true},
        LinkCase{"data_link", "https://x/", "data:text/plain,hi",
                 "\"data:text/plain,hi\" is not a link that can be downloaded", true},
        LinkCase{"parse_failure", nullptr, "http://[::1",
                 "\"http://[::1\" is not a link that can be downloaded", true},
        LinkCase{"refused_text_cut_to_80_bytes", nullptr, kLong100,
                 "\"javascript:" + std::string(69, 'a') + "...\" is not a link that can be downloaded",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// URL hides both of these failures behind NotLinkError, so they are checked on ParseLink directly.
// The first text has no scheme; the second holds a control character, and the parser's own
// URLError has to come through unwrapped enough for base::As to find it.
TEST(ParseLink, ReportsNotAbsoluteAndParserErrors) {
  auto got = ParseLink(nullptr, " a/b ");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "not absolute");

  got = ParseLink(nullptr, "http://h/\x7f");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(base::As<base::URLError>(got.error()), nullptr);
}

TEST(ProtocolOf, Table) {
  struct Case {
    const char* link;
    const char* explicit_protocol;
    const char* want;
  } cases[] = {
      {"https://h/Live/INDEX.M3U8?token=1#f", "", "hls"},
      {"sftp://h/x.torrent", "", "ftp"},
      {"ftps://h/x", "", "ftp"},
      {"https://h/dir.mpd/file", "", "http"},
      {"http://h/a.TORRENT", "", "bt"},
      {"https://h/v.mpd", "", "dash"},
      {"magnet:?xt=urn:btih:abc", "", "magnet"},
      {"https://h/a%2Em3u8", "", "hls"},  // the decoded path
      {"https://h/a.m3u8x", "", "http"},
      {"https://h/a.m3u8", "dash", "dash"},
      {"magnet:?xt=urn:btih:abc", "ext:p/e", "ext:p/e"},
  };
  for (const auto& c : cases) {
    auto u = base::ParseURL(c.link);
    ASSERT_TRUE(u.has_value()) << c.link;
    EXPECT_EQ(ProtocolOf(*u, c.explicit_protocol), c.want) << c.link;
  }
}

TEST(Filename, Table) {
  const std::string three = "\xE4\xB8\xAD";  // 中
  std::string wide;
  // 100 characters of three bytes make 300 bytes. Byte 200 lies inside the 67th character, so the
  // cut moves back to 198, the end of the 66th.
  for (int i = 0; i < 100; i++) wide += three;
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"separators", "a/b\\c", "a_b_c"},
      {"blanks_dots_and_question_mark", "  ..report?.pdf..  ", "report.pdf"},
      {"colon", "a:b", "ab"},
      {"forbidden_and_controls", "x*\"<>|\t\x01\x7f\xC2\x85y", "xy"},
      {"non_ascii_kept", "Straße 中.mkv", "Straße 中.mkv"},
      {"invalid_byte_becomes_replacement", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"only_removed", " .?. ", ""},
      {"exactly_200", std::string(200, 'x'), std::string(200, 'x')},
      {"long_with_extension", std::string(296, 'n') + ".mp4", std::string(196, 'n') + ".mp4"},
      {"long_tail_dropped", std::string(280, 'n') + "." + std::string(19, 't'),
       std::string(200, 'n')},
      {"multi_byte_never_split", wide, wide.substr(0, 198)},
  };
  // Besides the exact result, each case must respect the length limit and yield valid UTF-8, even
  // the one whose input holds a stray byte.
  for (const auto& c : cases) {
    std::string got = Filename(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(got.size(), kMaxFilename) << c.name;
    EXPECT_TRUE(base::ValidUTF8(got)) << c.name;
  }
}

TEST(Filename, CutBeforeExtensionMovesBackToACharacterStart) {
  // The input is 195 + 30 + 4 = 229 bytes. Keeping ".mp4" puts the cut at 196, the second byte of
  // the first wide character, so it moves back to 195 and the result is 199 bytes long, one short
  // of the limit.
  std::string in = std::string(195, 'a');
  for (int i = 0; i < 10; i++) in += "\xE4\xB8\xAD";
  in += ".mp4";
  EXPECT_EQ(Filename(in), std::string(195, 'a') + ".mp4");
}

}  // namespace
}  // namespace wendloft::resource
