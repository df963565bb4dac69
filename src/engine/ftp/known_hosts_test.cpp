#include "engine/ftp/known_hosts.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::ftp {
namespace {

sshKey NewKey(enum ssh_keytypes_e type = SSH_KEYTYPE_ED25519, int bits = 0) {
  ssh_key k = nullptr;
  EXPECT_EQ(ssh_pki_generate(type, bits, &k), SSH_OK);
  return sshKey(k);
}

std::string Line(std::string_view hosts, ssh_key k, std::string_view marker = {}) {
  auto l = knownHostsLine(hosts, k);
  EXPECT_TRUE(l) << l.error().Text();
  return (marker.empty() ? "" : std::string(marker) + " ") + l.value_or("");
}

TEST(KnownHostsTest, HostNames) {
  EXPECT_EQ(knownHostName("Example.COM", 22), "example.com");
  EXPECT_EQ(knownHostName("127.0.0.1", 2222), "[127.0.0.1]:2222");
  EXPECT_EQ(knownHostName("::1", 22), "::1");
  EXPECT_EQ(knownHostName("::1", 2200), "[::1]:2200");
}

TEST(KnownHostsTest, PatternsMatchLikeOpenSSH) {
  struct Case {
    std::string_view patterns, host;
    bool match;
  } cases[] = {
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.COM", true},
      {"example.com", "www.example.com", false},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "example.com", false},
      {"host?", "host1", true},
      {"host?", "host12", false},
      {"a.org,b.org", "b.org", true},
      {"*.org,!bad.org", "bad.org", false},
      {"!bad.org,*.org", "good.org", true},
      {"!bad.org", "good.org", false},
      {"[127.0.0.1]:2222", "[127.0.0.1]:2222", true},
      {"[127.0.0.1]:2222", "127.0.0.1", false},
      {"127.0.0.1", "[127.0.0.1]:2222", false},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hostMatches(c.patterns, c.host), c.match) << c.patterns << " / " << c.host;
}

TEST(KnownHostsTest, VerdictsForTheOfferedKey) {
  sshKey key = NewKey(), other = NewKey(), third = NewKey();
  const std::string host = "[127.0.0.1]:2222";
  struct Case {
    std::string text;
    hostVerdict want;
  } cases[] = {
      {"", hostVerdict::kUnknown},
      {"# a comment\n\n" + Line("other.host", key.get()), hostVerdict::kUnknown},
      {Line(host, key.get()), hostVerdict::kKnown},
      {Line(host, other.get()), hostVerdict::kChanged},
      {Line(host, other.get()) + Line(host, key.get()), hostVerdict::kKnown},
      {Line("[127.0.0.1]:*", other.get()), hostVerdict::kChanged},
      {Line(host, key.get()) + Line("*", key.get(), "@revoked"), hostVerdict::kRevoked},
      {Line(host, third.get(), "@cert-authority"), hostVerdict::kUnknown},
      {"  \t" + Line(host, key.get()), hostVerdict::kKnown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto lines = parseKnownHosts(c.text, "f");
    ASSERT_TRUE(lines) << lines.error().Text();
    EXPECT_EQ(checkHost(*lines, host, key.get()), c.want);
  }
}

TEST(KnownHostsTest, MalformedLinesFailTheFileWithTheirNumber) {
  sshKey key = NewKey();
  const std::string good = Line("h", key.get());
  auto b64 = good.substr(good.rfind(' ') + 1);
  b64.pop_back();
  const std::vector<std::string> bads = {"garbage\n",
                                        "h ssh-ed25519\n",
                                        "h ssh-nope " + b64 + "\n",
                                        "h ssh-ed25519 not*base64\n",
                                        "h ssh-ed25519 AAAA\n",
                                        "@bogus h ssh-ed25519 " + b64 + "\n",
                                        "@revoked\n",
                                        "|2|abc|def ssh-ed25519 " + b64 + "\n",
                                        "h ssh-rsa " + b64 + "\n"};
  for (const std::string& bad : bads) {
    SCOPED_TRACE(bad);
    auto lines = parseKnownHosts(good + bad, "/x/known_hosts");
    ASSERT_FALSE(lines);
    EXPECT_NE(lines.error().Text().find("/x/known_hosts:2:"), std::string::npos) << lines.error().Text();
  }
}

// Hashed names as ssh-keygen -H writes them.
TEST(KnownHostsTest, HashedHostsFromSshKeygen) {
  sshKey key = NewKey(SSH_KEYTYPE_RSA, 2048);
  testing::TempDir dir;
  const auto file = dir.WriteFile("known_hosts", Line("[10.1.2.3]:2200", key.get()));
  auto r = testing::RunProgram({"/usr/bin/ssh-keygen", "-q", "-H", "-f", file.string()});
  if (!r && base::Is(r.error(), testing::ErrNotInstalled)) GTEST_SKIP() << "no ssh-keygen";
  ASSERT_TRUE(r && r->exit_code == 0);
  auto text = testing::ReadFile(file);
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->starts_with("|1|")) << *text;
  auto lines = parseKnownHosts(*text, "f");
  ASSERT_TRUE(lines) << lines.error().Text();
  EXPECT_EQ(checkHost(*lines, "[10.1.2.3]:2200", key.get()), hostVerdict::kKnown);
  EXPECT_EQ(checkHost(*lines, "[10.1.2.3]:2201", key.get()), hostVerdict::kUnknown);
}

TEST(KnownHostsTest, TheLineWeWriteIsReadBack) {
  for (auto [type, bits] : {std::pair{SSH_KEYTYPE_ED25519, 0}, {SSH_KEYTYPE_ECDSA_P256, 256}, {SSH_KEYTYPE_RSA, 2048}}) {
    sshKey key = NewKey(type, bits);
    std::string line = Line("[127.0.0.1]:2222", key.get());
    EXPECT_TRUE(line.ends_with("\n"));
    auto lines = parseKnownHosts(line, "f");
    ASSERT_TRUE(lines) << lines.error().Text();
    EXPECT_EQ(checkHost(*lines, "[127.0.0.1]:2222", key.get()), hostVerdict::kKnown) << line;
  }
}

}  // namespace
}  // namespace wendloft::ftp
