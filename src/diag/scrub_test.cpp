#include <gtest/gtest.h>

#include "diag/diag.h"

namespace wendloft::diag {
namespace {

struct ScrubCase {
  const char* name;
  std::vector<std::string> secrets;
  std::string home;
  std::string in;
  std::string want;
};

TEST(Scrub, Table) {
  const ScrubCase cases[] = {
      {"known secrets of four bytes or more, everywhere", {"abc", "wxyz", "hunter"}, "",
       "abc wxyz hunter2 xwxyzx", "abc [redacted] [redacted]2 x[redacted]x"},
      {"a secret holding a shorter one goes whole", {"Tok9", "Tok9-extended"}, "",
       "v=Tok9-extended and Tok9", "v=[redacted] and [redacted]"},
      {"bytes around a secret stay, valid or not", {"s3cret"}, "", "\xff\xfe s3cret \xc3\xa9",
       "\xff\xfe [redacted] \xc3\xa9"},
      {"link with user, password and a token-like query value", {}, "",
       "GET https://bob:hunter2@example.com/file?x=1&id=Ab3dEf7hIj9kLm1nOp3qRs5tUv7wXy9zAb1cDe3f done",
       "GET https://redacted@example.com/file?id=redacted&x=1 done"},
      {"secret-named query parameter, link ends at a quote", {}, "",
       R"(url="http://host/p?sig=abc&page=2")", R"(url="http://host/p?page=2&sig=redacted")"},
      {"short or letter-only query values stay", {}, "",
       "https://h/?q=hello&name=abcdefghijklmnopqrstuvwxyz", "https://h/?q=hello&name=abcdefghijklmnopqrstuvwxyz"},
      {"a link that does not parse loses its user all the same", {}, "",
       "ftp://user:p%zz@host/file x", "ftp://redacted@host/file x"},
      {"a bare scheme stays", {}, "", "see https:// later", "see https:// later"},
      {"an apostrophe in a password", {}, "", "get https://bob:it's-secret@example.com/f.iso now",
       "get https://redacted@example.com/f.iso now"},
      {"a link inside a link and one ending in an IPv6 literal", {}, "",
       "mirror:https://h/?to=https://bob:pw@g/ and (http://u:p@[::1])",
       "mirror:https://h/?to=https://redacted@g/ and (http://redacted@[::1])"},
      {"a link whose password holds a slash", {}, "", "ftp://bob:a/b@host/x",
       "ftp://redacted@host/x"},
      {"Authorization header keeps name, colon and blank", {}, "",
       "Authorization: Bearer abcdefgh12345678\nnext", "Authorization: [redacted]\nnext"},
      {"header names in any case, with = or blanks", {}, "",
       "set-COOKIE =sid=1; x=2\nX-Api-Key:k\n", "set-COOKIE =[redacted]\nX-Api-Key:[redacted]\n"},
      {"quoted header value with escaped quotes", {}, "",
       R"(h="Cookie: a=1; b=\"x\"" next=1)", R"(h="Cookie: [redacted]" next=1)"},
      {"bearer and basic credentials of 8 or more", {}, "",
       "use bearer abcdefghij or Basic dXNlcjpwYXNz but Bearer short",
       "use bearer [redacted] or Basic [redacted] but Bearer short"},
      {"secret-named values, quoted or bare", {}, "",
       R"(api_key=xyz password="a b \" c" next=2 keyword=stay monkey=stay)",
       R"(api_key=[redacted] password=[redacted] next=2 keyword=stay monkey=stay)"},
      {"a value ends at &", {}, "", "a=1&access_token=t&b=2", "a=1&access_token=[redacted]&b=2"},
      {"long tokens need a letter and a digit", {}, "",
       "0123456789abcdef0123456789abcdef abcdefghijklmnopqrstuvwxyzabcdefghijklmn 01234567890123456789012345678901",
       "[redacted] abcdefghijklmnopqrstuvwxyzabcdefghijklmn 01234567890123456789012345678901"},
      {"31 characters stay", {}, "", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcde"},
      {"home folder with a trailing slash", {}, "/home/tester/", "save to /home/tester/Downloads",
       "save to ~/Downloads"},
      {"home folder with a trailing backslash", {}, "C:\\Users\\bob\\", "at C:\\Users\\bob\\Videos",
       "at ~\\Videos"},
      {"a home of one character is not replaced", {}, "/", "/usr/bin", "/usr/bin"},
      {"a home of only separators is not replaced", {}, "//", "a//b", "a//b"},
  };
  for (const ScrubCase& c : cases) {
    Scrubber s{.Secrets = c.secrets, .Home = c.home};
    EXPECT_EQ(s.Scrub(c.in), c.want) << c.name;
  }
}

TEST(Scrub, LogLines) {
  // Records as the logger writes them, with credentials that reached a message or an attribute.
  Scrubber s{.Secrets = {"proxy-pass"}, .Home = "/home/tester"};
  const std::string in =
      "time=2024-01-31T15:45:00.123+08:00 level=INFO msg=\"proxy set\" url=\"http://u:proxy-pass@proxy:8080\"\n"
      "time=2024-01-31T15:45:01.000+08:00 level=WARN msg=\"request failed: Authorization: Bearer 9f8e7d6c5b4a\" "
      "path=/home/tester/Downloads/a.zip\n";
  const std::string want =
      "time=2024-01-31T15:45:00.123+08:00 level=INFO msg=\"proxy set\" url=\"http://redacted@proxy:8080\"\n"
      "time=2024-01-31T15:45:01.000+08:00 level=WARN msg=\"request failed: Authorization: [redacted]\" "
      "path=~/Downloads/a.zip\n";
  EXPECT_EQ(s.Scrub(in), want);
}

// The logs in the archive leave out what tells of the tasks: their links and their files.
TEST(ScrubLog, LinksAndPathsGo) {
  struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"a link of a task, quoted as the logger quotes inside a value",
       R"(level=WARN msg="task failed" task=t1 err="net.failed: Get \"https://files.example.com/a.iso?sig=x\": reset")",
       R"(level=WARN msg="task failed" task=t1 err="net.failed: Get \"[link]\": reset")"},
      {"a bare link and a magnet link", "input=https://h/p/x.bin then magnet:?xt=urn:btih:abcdef&dn=x.iso end",
       "input=[link] then [link] end"},
      {"a path as a value, in the home folder, and after a colon", "path=/srv/media/film.mkv dir=/home/tester/Downloads "
       "err=\"open /data/x/y.zip: permission denied\"",
       "path=[path] dir=[path] err=\"open [path]: permission denied\""},
      {"a Windows path", R"(file="C:\\Users\\bob\\Videos\\a b.mp4")", R"(file="[path] b.mp4")"},
      {"what is no path stays", "ratio 1/2 handler=builtin/direct type=application/json plugin=official.yt-dlp/video /",
       "ratio 1/2 handler=builtin/direct type=application/json plugin=official.yt-dlp/video /"},
      {"what ends a sentence stays", "(at /a/b.) and [/c/d], done", "(at [path].) and [[path]], done"},
  };
  Scrubber s{.Home = "/home/tester"};
  for (const auto& c : cases) EXPECT_EQ(s.ScrubLog(c.in), c.want) << c.name;
  // Secrets are scrubbed first, as in every other text.
  Scrubber known{.Secrets = {"hunter22"}};
  EXPECT_EQ(known.ScrubLog("pw hunter22 at /x/y"), "pw [redacted] at [path]");
}

}  // namespace
}  // namespace wendloft::diag
