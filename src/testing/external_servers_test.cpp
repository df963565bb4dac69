/*
 * Runs real clients, curl and sftp, against the FTP and SSH test servers. Each test writes a
 * generated Body to a temporary folder, fetches it through a server, and compares the hash of the
 * received file with the hash computed from the Body. Refused logins are checked by the client's
 * exit code. A server that reports ErrNotInstalled skips its test, while other start errors fail
 * it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "testing/body.h"
#include "testing/ftp_server.h"
#include "testing/process.h"
#include "testing/ssh_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace wendloft::testing {
namespace {

// -q must come first for curl to ignore the user's configuration file, and --noproxy "*" keeps
// proxy settings from the environment out of the way. Curl's own limit of 20 seconds is below the
// 30 given to RunProgram, so a stalled transfer normally ends with curl's exit code. If the
// program cannot be run, the failure is recorded and an empty result returned.
RunResult Curl(std::vector<std::string> args) {
  std::vector<std::string> argv = {"curl", "-q", "-s", "--noproxy", "*", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunProgram(argv, std::chrono::seconds(30));
  if (!r) {
    ADD_FAILURE() << r.error().Text();
    return {};
  }
  return *r;
}

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in; inside a
// helper they would leave the helper and the test would go on. The argument is evaluated several
// times, so pass a variable, not a call.
#define SKIP_IF_NOT_INSTALLED(result)                                                      \
  do {                                                                                     \
    if (!(result) && base::Is((result).error(), ErrNotInstalled)) GTEST_SKIP() << (result).error().Text(); \
    ASSERT_TRUE(result) << (result).error().Text();                                        \
  } while (0)

TEST(FtpServerTest, PlainFtpWithUserAndPassword) {
  TempDir root, out;
  const Body body = Body::Generated(21, 300'000);
  root.WriteFile("sub/data.bin", body.Bytes());
  auto srv = FtpServer::Start({.root = root.Path()});
  SKIP_IF_NOT_INSTALLED(srv);
  const auto& o = (*srv)->Options();
  const std::string user = o.user + ":" + o.password;
  const std::string file = out.Join("data.bin").string();

  RunResult r = Curl({"-u", user, "-o", file, (*srv)->URL("/sub/data.bin")});
  EXPECT_EQ(r.exit_code, 0) << r.err << (*srv)->Log();
  // If the file cannot be hashed, value_or yields an empty string, which never equals a 64-digit
  // digest, so the check fails.
  EXPECT_EQ(FileSha256(file).value_or(""), body.Sha256());

  // Both ends of curl's range are included: 1000-1999 is 1000 bytes, hence offset 1000 and length
  // 1000 below.
  r = Curl({"-u", user, "-r", "1000-1999", "-o", file, (*srv)->URL("/sub/data.bin")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(FileSha256(file).value_or(""), body.Sha256(1000, 1000));

  r = Curl({"-u", o.user + ":wrong", "-o", file, (*srv)->URL("/sub/data.bin")});
  EXPECT_EQ(r.exit_code, 67) << "login denied";
}

TEST(FtpServerTest, ExplicitTls) {
  auto ca = TestCA::New();
  ASSERT_TRUE(ca) << ca.error().Text();
  TempDir root, out;
  const Body body = Body::Generated(22, 200'000);
  root.WriteFile("data.bin", body.Bytes());
  auto srv = FtpServer::Start({.root = root.Path(), .tls = (*ca)->Server()});
  SKIP_IF_NOT_INSTALLED(srv);
  const auto& o = (*srv)->Options();
  const std::string user = o.user + ":" + o.password;
  const std::string file = out.Join("data.bin").string();

  // --ssl-reqd makes curl fail rather than go on in plain text, and --cacert lets it verify the
  // server against the test's own authority.
  RunResult r = Curl({"--ssl-reqd", "--cacert", (*ca)->CAFile().string(), "-u", user, "-o", file,
                      (*srv)->URL("data.bin")});
  EXPECT_EQ(r.exit_code, 0) << r.err << (*srv)->Log();
  EXPECT_EQ(FileSha256(file).value_or(""), body.Sha256());

  // TLS is required: a plain login is refused.
  r = Curl({"-u", user, "-o", file, (*srv)->URL("data.bin")});
  // The file from the first transfer is still there, so the exit code is what shows the refusal.
  EXPECT_NE(r.exit_code, 0);
}

TEST(SshServerTest, SftpWithTheUserKeyAndKnownHost) {
  // The skip macro looks at the server's result alone, so the client program needs its own check.
  if (::access("/usr/bin/sftp", X_OK) != 0) GTEST_SKIP() << "no sftp client";
  auto srv = SshServer::Start();
  SKIP_IF_NOT_INSTALLED(srv);
  TempDir files;
  const Body body = Body::Generated(23, 100'000);
  const auto remote = files.WriteFile("remote.bin", body.Bytes());

  // Keeps the user's SSH setup out of the result: no configuration file, no agent, and no identity
  // but the given key, or the refusal below could be hidden by another key. BatchMode prevents
  // prompts, and strict checking against the server's known-hosts file makes a wrong host key fail
  // the connection. Returns -1 when sftp could not be run to an exit code.
  auto sftp_get = [&](const std::filesystem::path& key, const std::string& local) {
    files.WriteFile("batch", "get " + remote.string() + " " + local + "\n");
    auto r = RunProgram({"/usr/bin/sftp", "-F", "/dev/null", "-b", files.Join("batch").string(), "-i", key.string(),
                  "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-o", "BatchMode=yes", "-o",
                  "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + (*srv)->KnownHostsFile().string(),
                  "-o", "GlobalKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-P",
                  std::to_string((*srv)->Port()), (*srv)->User() + "@127.0.0.1"},
                 std::chrono::seconds(20));
    return r ? r->exit_code : -1;
  };

  const std::string local = files.Join("local.bin").string();
  EXPECT_EQ(sftp_get((*srv)->UserKey(), local), 0) << (*srv)->Log();
  EXPECT_EQ(FileSha256(local).value_or(""), body.Sha256());
  // OpenSSH writes a host with a non-default port as [host]:port in known_hosts.
  EXPECT_TRUE((*srv)->KnownHostsLine().starts_with("[127.0.0.1]:" + std::to_string((*srv)->Port()) +
                                                    " ssh-ed25519 "));

  // Another key is refused until it is authorized.
  const auto other = files.Join("other_key");
  auto gen = RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other.string()});
  ASSERT_TRUE(gen && gen->exit_code == 0);
  // Tried before Authorize so that the later success can be put down to the added key; the server
  // is not restarted in between.
  EXPECT_NE(sftp_get(other, local), 0);
  auto pub = ReadFile(other.string() + ".pub");
  ASSERT_TRUE(pub);
  ASSERT_TRUE((*srv)->Authorize(*pub).ok());
  EXPECT_EQ(sftp_get(other, local), 0) << (*srv)->Log();
}

}  // namespace
}  // namespace wendloft::testing
