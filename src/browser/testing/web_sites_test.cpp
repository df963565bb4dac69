// The web fixture's sites answer as their header says, checked with curl.
#include "browser/testing/web_sites.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/process.h"

namespace wendloft::browsertest {
namespace {

using namespace std::chrono_literals;

// exit_code holds curl's own code, or one of two values curl cannot return: -1 when the run failed
// otherwise and -2 when the program is missing.
struct Answer {
  int exit_code = -1;
  std::string out;  // headers (-i), then the body
};

Answer curl(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
  // curl reads -q only as its first argument; it keeps a user's .curlrc out of the result, and
  // --noproxy "*" stops proxy variables from diverting loopback requests.
  std::vector<std::string> argv = {"curl", "-q", "-s", "-i", "--noproxy", "*"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testing::RunProgram(argv, timeout);
  if (!r) {
    if (base::Is(r.error(), testing::ErrNotInstalled)) return {-2, {}};
    ADD_FAILURE() << r.error().Text();
    // The default -1 matches no expected code, so the case fails as well as the recorded failure.
    return {};
  }
  return {r->exit_code, r->out};
}

TEST(WebSites, ServeWhatTheyPromise) {
  auto started = WebSites::Start();
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  WebSites& s = **started;
  // Asking for the version needs no site, so only a missing program skips the test.
  if (curl({"--version"}).exit_code == -2) GTEST_SKIP() << "curl is not installed";

  // The expected codes are curl's: 60 for a certificate it cannot verify, 28 for a time limit
  // reached. The 401 case expects 0, since curl without --fail counts any complete HTTP answer as
  // success. The endless case stops itself after 3 s, far below the 60 s limit of curl() above.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> holds;  // texts the answer holds
  } cases[] = {
      {"the page frames the other site", {s.A(WebSites::kSniffPage)}, 0,
       {"HTTP/1.1 200", "<iframe src=\"" + s.B(WebSites::kFramePath) + "\">", std::string(WebSites::kClipPath)}},
      {"the other site answers on localhost", {s.B(WebSites::kFramePath)}, 0,
       {"HTTP/1.1 200", std::string(WebSites::kReportPath)}},
      {"the playlist has its type", {s.A(WebSites::kPlaylistPath)}, 0,
       {"Content-Type: " + std::string(WebSites::kPlaylistType), "#EXTM3U"}},
      {"sign-in asked for", {s.A(WebSites::kAuthPath)}, 0, {"HTTP/1.1 401", "WWW-Authenticate: Basic"}},
      {"sign-in taken",
       {"-u", std::string(WebSites::kUser) + ":" + std::string(WebSites::kPassword), s.A(WebSites::kAuthPath)},
       0,
       {"HTTP/1.1 200", "Signed in"}},
      {"an attachment", {s.A(WebSites::kDownloadPath)}, 0,
       {"Content-Disposition: attachment; filename=\"" + std::string(WebSites::kDownloadName) + "\""}},
      {"the pop-up opener", {s.A(WebSites::kPopupPage)}, 0, {"window.open('" + std::string(WebSites::kPopupTarget)}},
      {"a certificate from an authority nobody trusts", {s.Secure(WebSites::kSecurePage)}, 60, {}},
      {"which the test authority vouches for",
       {"--cacert", s.Authority().CAFile().string(), s.Secure(WebSites::kSecurePage)}, 0,
       {"HTTP/1.1 200", "Over TLS"}},
      {"the endless answer never ends", {"--max-time", "3", s.A(WebSites::kEndlessPath)}, 28, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = curl(c.args);
    EXPECT_EQ(a.exit_code, c.exit_code) << a.out;
    // Headers and body are searched as one text; an empty holds leaves the exit code as the only
    // check.
    for (const std::string& h : c.holds) EXPECT_NE(a.out.find(h), std::string::npos) << h << " in " << a.out;
  }
}

}  // namespace
}  // namespace wendloft::browsertest
