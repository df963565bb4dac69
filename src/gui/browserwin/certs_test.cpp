// Certificate faults: the warning for the page's own host, continuing past exactly one
// certificate, silence for other hosts, and the fingerprint as the page writes it.
#include "gui/browserwin/certs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendloft::browserwin {
namespace {

// The digests are the published SHA-256 values, so the test checks the algorithm itself and not
// merely that it agrees with itself.
TEST(CertText, TheFingerprintIsSHA256InPairsSixteenToALine) {
  // SHA-256 of "abc" and of nothing.
  EXPECT_EQ(Fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The 64 digits make 32 pairs and so two lines of sixteen, with a newline between the lines and
  // nothing after the last pair.
  EXPECT_EQ(fingerprintLines(Fingerprint("abc")),
            "ba 78 16 bf 8f 01 cf ea 41 41 40 de 5d ae 22 23\nb0 03 61 a3 96 17 7a 9c b4 10 ff 61 f2 00 15 ad");
  struct Case {
    std::string address, host;
  };
  // The cases cover a port and path dropped and capitals lowered, the brackets of an IPv6 literal
  // removed, an address that has no host, and one that does not parse; the last two both give the
  // empty string.
  for (const Case& c : std::vector<Case>{{"https://Site.Example:8443/a?b", "site.example"},
                                         {"https://127.0.0.1:9/", "127.0.0.1"},
                                         {"about:blank", ""},
                                         {"https://[::1]:9/", "::1"},
                                         {"%zz://x", ""}})
    EXPECT_EQ(hostOf(c.address), c.host) << c.address;
}

class CertsTest : public ::testing::Test {
 protected:
  // The callbacks only count and record, so a test can tell a silent refusal (neither moves) from
  // a warning (changes grows) and from a reload (retries grows).
  void SetUp() override {
    certs.Changed = [this] { changes++; };
    certs.Retry = [this](const std::string& u) { retries.push_back(u); };
  }
  Certs certs;
  int changes = 0;
  std::vector<std::string> retries;
};

TEST_F(CertsTest, AFaultOfThePagesHostWarnsAndContinuingTrustsThatCertificateOnly) {
  const std::string page = "https://site.example:8443/secure.html";
  certs.Going(page);
  // The fault names the host in capitals while the address has it in lower case; they must still
  // be taken as the same host, and the problem below holds the lower-case form.
  EXPECT_FALSE(certs.Handle("SITE.example", page, "the certificate expired", "cert-1"));
  auto p = certs.Problem();
  ASSERT_TRUE(p);
  // The comparison covers every field. Overridable is not listed because its default, true, is
  // what Handle gets when the argument is left out.
  EXPECT_EQ(*p, (CertProblem{.Host = "site.example",
                             .URL = page,
                             .Page = page,
                             .Error = "the certificate expired",
                             .Fingerprint = Fingerprint("cert-1")}));
  EXPECT_EQ(changes, 1);

  certs.Continue();
  EXPECT_FALSE(certs.Problem());
  EXPECT_EQ(retries, std::vector<std::string>{page}) << "the page the user was going to, again";
  // The same host and bytes now pass, and no new problem is raised, so the reload after Continue
  // is not stopped by the warning it came from.
  EXPECT_TRUE(certs.Handle("site.example", page, "the certificate expired", "cert-1"));
  EXPECT_FALSE(certs.Problem());

  // Another certificate of the same host warns again; continuing replaces the trusted one.
  EXPECT_FALSE(certs.Handle("site.example", page, "the certificate expired", "cert-2"));
  ASSERT_TRUE(certs.Problem());
  certs.Continue();
  EXPECT_TRUE(certs.Handle("site.example", page, "x", "cert-2"));
  // The allowances hold one fingerprint per host, so accepting cert-2 displaced cert-1, which is
  // refused like any unknown certificate.
  EXPECT_FALSE(certs.Handle("site.example", page, "x", "cert-1"));

  // After an identity switch, the same certificate warns again.
  certs.Forget();
  // Forget has dropped the target too. Without this call the fault would be refused silently and
  // the check for a problem below would fail.
  certs.Going(page);
  EXPECT_FALSE(certs.Handle("site.example", page, "x", "cert-2"));
  EXPECT_TRUE(certs.Problem());
}

TEST_F(CertsTest, FaultsOfOtherHostsOrBeforeAnyNavigationAreRefusedSilently) {
  EXPECT_FALSE(certs.Handle("site.example", "https://site.example/", "x", "c"));
  EXPECT_FALSE(certs.Problem()) << "no target yet";
  certs.Going("https://site.example/page");
  EXPECT_FALSE(certs.Handle("images.example", "https://images.example/a.png", "x", "c"));
  EXPECT_FALSE(certs.Problem());
  // Neither refusal asked for a redraw, since the window has nothing new to show.
  EXPECT_EQ(changes, 0);
}

TEST_F(CertsTest, NoBytesOrAFaultTheEngineWillNotPassIsNeverLetThrough) {
  const std::string page = "https://site.example/";
  certs.Going(page);
  // Without bytes: continuing records the empty fingerprint, which never passes.
  EXPECT_FALSE(certs.Handle("site.example", page, "x", ""));
  certs.Continue();
  EXPECT_FALSE(certs.Handle("site.example", page, "x", ""));
  // The page is refused again and the warning is back, so pressing continue without certificate
  // bytes leads to the same warning and not to the page.
  EXPECT_TRUE(certs.Problem());
  certs.Dismiss();

  // Not overridable: warned, and Continue does nothing.
  EXPECT_FALSE(certs.Handle("site.example", page, "revoked", "c", false));
  ASSERT_TRUE(certs.Problem());
  EXPECT_FALSE(certs.Problem()->Overridable);
  // The Continue further up has already loaded the page once; clearing the record makes the last
  // check speak for the Continue below alone.
  retries.clear();
  certs.Continue();
  EXPECT_TRUE(certs.Problem());
  EXPECT_TRUE(retries.empty());
}

TEST_F(CertsTest, TheWarningGoesWithANavigationToAnotherHostOrBack) {
  certs.Going("https://site.example/a");
  (void)certs.Handle("site.example", "https://site.example/a", "x", "c");
  certs.Going("https://site.example/b");
  EXPECT_TRUE(certs.Problem()) << "the same host keeps it";
  // The count is taken after the same-host navigation, so the one redraw expected below belongs to
  // the warning that goes away.
  const int before = changes;
  certs.Going("https://other.example/");
  EXPECT_FALSE(certs.Problem());
  EXPECT_EQ(changes, before + 1);

  certs.Going("https://site.example/a");
  (void)certs.Handle("site.example", "https://site.example/a", "x", "c");
  certs.Dismiss();
  EXPECT_FALSE(certs.Problem());
  EXPECT_TRUE(retries.empty());
  // Dismiss left no problem, so Continue has neither a certificate to trust nor a page to load.
  certs.Continue();
  EXPECT_TRUE(retries.empty()) << "nothing pending: nothing loaded";
}

}  // namespace
}  // namespace wendloft::browserwin
