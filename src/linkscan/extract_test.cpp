/*
 * Runs Extract over a table of texts, then FromFile over streams held in memory. FromFile reads
 * the stream, drops a byte order mark, turns CSV cells into lines when the name asks for it, and
 * hands the result to Extract. The later tests therefore look at what happens around extraction:
 * the mark, the cells, the size limit and a failing read.
 */
#include <gtest/gtest.h>

#include <spanstream>
#include <sstream>
#include <stdexcept>

#include "linkscan/linkscan.h"

namespace wendloft::linkscan {
namespace {

using Links = std::vector<std::string>;

struct ExtractCase {
  const char* name;
  std::string text;
  Links want;
};
// Has to share the namespace of ExtractCase for GoogleTest to find it.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractTable : public testing::TestWithParam<ExtractCase> {};

// Comparing whole vectors also checks the order of first appearance and that repeats are dropped.
TEST_P(ExtractTable, Links) { EXPECT_EQ(Extract(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Linkscan, ExtractTable,
    testing::Values(
        ExtractCase{"balanced_parenthesis_stays", "see (https://example.com/a_(b)).",
                    {"https://example.com/a_(b)"}},
        ExtractCase{"trailing_punctuation", "go to http://a.example/c?!... or ftp://f.example/x;",
                    {"http://a.example/c", "ftp://f.example/x"}},
        ExtractCase{"unbalanced_brackets", "[http://a.example/x] {http://a.example/y}",
                    {"http://a.example/x", "http://a.example/y"}},
        ExtractCase{"balanced_square_bracket", "http://a.example/v[1] and more",
                    {"http://a.example/v[1]"}},
        ExtractCase{"drive_path", "  D:\\Downloads\\x.TORRENT  ", {"D:\\Downloads\\x.TORRENT"}},
        ExtractCase{"torrent_behind_scheme", "https://example.com/x.torrent",
                    {"https://example.com/x.torrent"}},
        ExtractCase{"bare_torrent_name", "x.torrent", {}},
        ExtractCase{"unix_and_home_paths", "/srv/a b.torrent\n~/c.Torrent\n~d.torrent\n/e.torrent/f",
                    {"/srv/a b.torrent", "~/c.Torrent"}},
        ExtractCase{"drive_letter_not_tested", "x:/y.torrent\r\nxy:/z.torrent",
                    {"x:/y.torrent"}},
        ExtractCase{"reference_and_plain_ampersand_once",
                    "https://e.example/?a=1&amp;b=2\nhttps://e.example/?a=1&b=2",
                    {"https://e.example/?a=1&b=2"}},
        ExtractCase{"numeric_references", "http://e.example/?q=&#x41;&#66;&nosuch;x",
                    {"http://e.example/?q=AB&nosuch;x"}},
        // A decoded character that ends a link ends it there.
        ExtractCase{"references_that_end_a_link",
                    "http://e.example/a&lt;b http://e.example/c&#9;d http://e.example/e&#x20;f "
                    "http://e.example/g&quot;&gt; http://e.example/h&#12288;i "
                    "http://e.example/j&lt;http://e.example/k&gt;",
                    {"http://e.example/a", "http://e.example/c", "http://e.example/e",
                     "http://e.example/g", "http://e.example/h", "http://e.example/j",
                     "http://e.example/k"}},
        ExtractCase{"chinese_full_stop_and_fullwidth_parenthesis",
                    "下载https://e.example/f.zip。再看（https://e.example/g）",
                    {"https://e.example/f.zip", "https://e.example/g"}},
        ExtractCase{"cjk_scripts_curly_quotes_ellipsis",
                    "“http://a.example/c” http://a.example/d… http://a.example/e한국 "
                    "http://a.example/fカナ http://a.example/gひら",
                    {"http://a.example/c", "http://a.example/d", "http://a.example/e",
                     "http://a.example/f", "http://a.example/g"}},
        ExtractCase{"quotes_and_angle_brackets",
                    "<a href=\"http://a.example/1\">x</a> 'http://a.example/2' `http://a.example/3`",
                    {"http://a.example/1", "http://a.example/2", "http://a.example/3"}},
        ExtractCase{"word_boundary", "xhttp://a.example/1 _http://a.example/2 9https://a/3 "
                                     "中http://a.example/4",
                    {"http://a.example/4"}},
        ExtractCase{"schemes_any_case",
                    "HTTPS://E.EXAMPLE/X sftp://h/p Ftps://h/q magnet:?xt=urn:btih:ab&dn=n "
                    "file:///etc/x ws://h/y",
                    {"HTTPS://E.EXAMPLE/X", "sftp://h/p", "Ftps://h/q",
                     "magnet:?xt=urn:btih:ab&dn=n"}},
        ExtractCase{"order_of_first_appearance_paths_and_links",
                    "http://b.example/\n/t/a.torrent\r\nhttp://a.example/ http://b.example/\n"
                    "\t/t/a.torrent\t",
                    {"http://b.example/", "/t/a.torrent", "http://a.example/"}},
        ExtractCase{"unicode_blanks_around_line", "\xE3\x80\x80/t/a.torrent\xC2\xA0",
                    {"/t/a.torrent"}},
        ExtractCase{"bare_schemes", "http:// or magnet:? or sftp://.", {}},
        ExtractCase{"none", "no links here, only www.example.com", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream only views the caller's bytes, so content must outlive this call. The links returned
// are strings of their own.
base::Result<Links> FromText(std::string_view name, std::string_view content) {
  std::ispanstream in(std::span<const char>(content.data(), content.size()));
  return FromFile(name, in);
}

TEST(FromFile, TextAndByteOrderMark) {
  auto got = FromText("links.txt", "\xEF\xBB\xBF/t/a.torrent\nhttp://e.example/1");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The path check needs "/" as the first byte of the line, so the path is found only if the three
  // mark bytes are gone.
  EXPECT_EQ(*got, (Links{"/t/a.torrent", "http://e.example/1"}));
}

TEST(FromFile, CSVCellsAreLines) {
  // A quoted cell holding a comma, records of different lengths, a stray quote,
  // a cell over two lines and CRLF endings.
  std::string csv =
      "name,link\r\n"
      "\"a, b\",\"https://e.example/a,b\"\r\n"
      "c,https://e.example/c,https://e.example/d,\n"
      "\n"
      "x\"y,\"q \"z\" https://e.example/e\"\n"
      "\"line one\nhttps://e.example/f\",last";
  // The upper-case extension also checks that ".csv" is matched in any case. Each cell becomes a
  // line of its own, so the link in the third row ends at its cell, while the comma inside the
  // quoted cell stays in the link.
  auto got = FromText("Export.CSV", csv);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (Links{"https://e.example/a,b", "https://e.example/c", "https://e.example/d",
                         "https://e.example/e", "https://e.example/f"}));

  // The same bytes as text keep commas inside links.
  got = FromText("export.txt", "c,https://e.example/c,https://e.example/d,\n");
  ASSERT_TRUE(got.has_value());
  // A comma does not end a link in running text, so both addresses form one match; only the comma
  // at the very end is trimmed.
  EXPECT_EQ(*got, (Links{"https://e.example/c,https://e.example/d"}));
}

TEST(FromFile, SizeLimit) {
  // Blanks fill the file to exactly kMaxFileBytes without adding links.
  std::string content(static_cast<size_t>(kMaxFileBytes), ' ');
  constexpr std::string_view kTail = "\nhttps://e.example/end";
  // Overwrites the last bytes and keeps the size. Finding this link shows that the content was
  // read to its end.
  content.replace(content.size() - kTail.size(), kTail.size(), kTail);
  auto got = FromText("big.txt", content);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (Links{"https://e.example/end"}));

  // One byte over the limit. FromFile reads up to kMaxFileBytes + 1 bytes, which is how it tells a
  // full file from one that is too large.
  content.push_back(' ');
  got = FromText("big.txt", content);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrTooLarge));
  EXPECT_EQ(got.error().Text(), "linkscan: the file is too large");
}

// A stream whose source fails after some bytes.
class FailingBuf : public std::streambuf {
 protected:
  // The first call hands out the buffer; the next comes when those bytes are used up, and throws.
  // The reader thus meets the failure after it has already received data.
  int_type underflow() override {
    if (served_) throw std::runtime_error("disk gone");
    served_ = true;
    setg(data_, data_, data_ + sizeof data_ - 1);
    return traits_type::to_int_type(data_[0]);
  }

 private:
  char data_[21] = "http://e.example/a\n";
  bool served_ = false;
};

// With the default exception mask, istream::read catches what the buffer throws and sets badbit.
// FromFile tests bad() after its loop and returns an error, so the link already served is not
// reported.
TEST(FromFile, ReadError) {
  FailingBuf buf;
  std::istream in(&buf);
  auto got = FromFile("a.txt", in);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "linkscan: reading a.txt failed");
}

}  // namespace
}  // namespace wendloft::linkscan
