#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>
#include <vector>

#include "base/format.h"
#include "engine/ftp/test_support.h"
#include "model/codes.h"
#include "testing/ssh_agent.h"
#include "testing/ssh_server.h"

namespace wendloft::ftp {
namespace {

using testing::Body;
using testing::SshServer;

class SftpEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SshServer::Start();
    if (!s && base::Is(s.error(), testing::ErrNotInstalled)) GTEST_SKIP() << s.error().Text();
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
    knownHosts_ = data_.Join("known_hosts").string();
  }

  // Puts a key file into the home folder's .ssh as `name`.
  void GiveKey(const std::filesystem::path& key, const std::string& name) {
    auto text = testing::ReadFile(key);
    ASSERT_TRUE(text);
    auto path = home_.WriteFile(".ssh/" + name, *text);
    ::chmod(path.c_str(), 0600);
  }

  Engine Make(std::map<std::string, std::string> env = {}) {
    Options o;
    o.KnownHosts = knownHosts_;
    o.UserHome = home_.Path().string();
    o.Backoff = kQuick;
    o.Getenv = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return Engine(std::move(o));
  }

  std::string Remote(std::string_view name, const Body& body) {
    return files_.WriteFile(name, body.Bytes()).string();
  }

  std::string KnownHosts() const { return testing::ReadFile(knownHosts_).value_or("<missing>"); }

  std::unique_ptr<SshServer> srv_;
  testing::TempDir files_, out_, home_, data_;
  std::string knownHosts_;
};

TEST_F(SftpEngineTest, KeyAuthenticationAndTrustOnFirstUse) {
  GiveKey(srv_->UserKey(), "id_ed25519");
  const Body body = Body::Generated(11, 700 * 1024);
  const std::string remote = Remote("r.bin", body);
  Engine e = Make();

  Outcome o = RunJob(e, JobFor(srv_->URL(remote), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text() << srv_->Log();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(out_.Join("r.bin")), body.Sha256());
  EXPECT_EQ(o.t->Progress().Size, 700 * 1024);
  // The first connection remembers the host, in a file only the owner reads.
  EXPECT_EQ(KnownHosts(), srv_->KnownHostsLine() + "\n");
  EXPECT_TRUE(KnownHosts().starts_with(base::Sprintf("[127.0.0.1]:%d ssh-ed25519 ", srv_->Port())));
  struct stat st {};
  ASSERT_EQ(::stat(knownHosts_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second connection passes and writes nothing.
  o = RunJob(e, JobFor(srv_->URL(remote), out_.Join("again")));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(KnownHosts(), srv_->KnownHostsLine() + "\n");

  // A replaced host key is refused, naming the host, and is not remembered.
  const std::string before = KnownHosts();
  ASSERT_FALSE(srv_->ReplaceHostKey());
  o = RunJob(e, JobFor(srv_->URL(remote), out_.Join("third")));
  ASSERT_EQ(Code(o.start), model::code::kSFTPHostKey) << o.start.Text();
  EXPECT_EQ(model::ErrorOf(o.start)->Params.at("Host").Text(), "127.0.0.1");
  EXPECT_EQ(KnownHosts(), before);
  EXPECT_FALSE(std::filesystem::exists(out_.Join("third")));
}

// Transfers that meet a new host at the same time remember it once.
TEST_F(SftpEngineTest, ConcurrentFirstConnectionsAppendOneLine) {
  GiveKey(srv_->UserKey(), "id_ed25519");
  const Body body = Body::Generated(16, 50'000);
  const std::string remote = Remote("c.bin", body);
  constexpr int kTransfers = 4;
  std::vector<Outcome> outs(kTransfers);
  std::vector<std::unique_ptr<testing::TempDir>> dirs;
  for (int i = 0; i < kTransfers; i++) dirs.push_back(std::make_unique<testing::TempDir>());
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kTransfers; i++) {
      threads.emplace_back([&, i] {
        Engine e = Make();
        outs[i] = RunJob(e, JobFor(srv_->URL(remote), dirs[i]->Path()));
      });
    }
  }
  for (int i = 0; i < kTransfers; i++) {
    ASSERT_FALSE(outs[i].start) << outs[i].start.Text();
    ASSERT_FALSE(outs[i].err) << outs[i].err.Text();
    EXPECT_EQ(Sha(dirs[i]->Join("c.bin")), body.Sha256());
  }
  EXPECT_EQ(KnownHosts(), srv_->KnownHostsLine() + "\n");
}

TEST_F(SftpEngineTest, AgentAuthentication) {
  auto agent = testing::SshAgent::Start();
  FTP_SKIP_IF_NOT_INSTALLED(agent);
  ASSERT_FALSE((*agent)->Add(srv_->UserKey()));
  const Body body = Body::Generated(12, 5000);
  const std::string remote = Remote("a.bin", body);

  // No key files: only the agent can log in.
  Engine with = Make({{"SSH_AUTH_SOCK", (*agent)->Socket()}});
  Outcome o = RunJob(with, JobFor(srv_->URL(remote), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text() << srv_->Log();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(out_.Join("a.bin")), body.Sha256());

  // Without it (or with a socket nobody listens on) the login is refused.
  for (std::string sock : {std::string(), out_.Join("nobody.sock").string()}) {
    Engine without = Make(sock.empty() ? std::map<std::string, std::string>{}
                                       : std::map<std::string, std::string>{{"SSH_AUTH_SOCK", sock}});
    Outcome refused = RunJob(without, JobFor(srv_->URL(remote), out_.Join("b")));
    EXPECT_EQ(Code(refused.start), model::code::kFTPLogin) << refused.start.Text();
  }
}

// Keys are tried in the order id_ed25519, id_ecdsa, id_rsa; a password in the link comes first.
TEST_F(SftpEngineTest, UserKeysInOrderAfterThePassword) {
  const auto rsa = files_.Join("rsa_key");
  auto gen = testing::RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", rsa.string()});
  ASSERT_TRUE(gen && gen->exit_code == 0);
  auto pub = testing::ReadFile(rsa.string() + ".pub");
  ASSERT_TRUE(pub);
  ASSERT_FALSE(srv_->Authorize(*pub));
  const auto other = files_.Join("other_key");
  gen = testing::RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other.string()});
  ASSERT_TRUE(gen && gen->exit_code == 0);
  GiveKey(other, "id_ed25519");  // not authorized
  GiveKey(rsa, "id_rsa");
  home_.WriteFile(".ssh/id_ecdsa", "not a key");

  const Body body = Body::Generated(13, 4000);
  const std::string remote = Remote("k.bin", body);
  Engine e = Make();
  const std::string url = base::Sprintf("sftp://%s:wrong@127.0.0.1:%d%s", srv_->User(), srv_->Port(), remote);
  Outcome o = RunJob(e, JobFor(url, out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text() << srv_->Log();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(out_.Join("k.bin")), body.Sha256());
  EXPECT_EQ(o.start.Text().find("wrong"), std::string::npos);
}

TEST_F(SftpEngineTest, ResumesFromThePartialFileAndReportsMissingFiles) {
  GiveKey(srv_->UserKey(), "id_ed25519");
  const Body body = Body::Generated(14, 1000);
  const std::string remote = Remote("p.bin", body);
  const auto final = out_.Join("p.bin");
  // A partial file whose first 400 bytes differ from the remote's: they stay as they are.
  const std::string head(400, 'x');
  out_.WriteFile("p.bin.wendpart", head);
  Engine e = Make();
  Outcome o = RunJob(e, JobFor(srv_->URL(remote), out_.Path(), "", base::Sprintf("{\"path\":%q}", final.string())));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(final), testing::Sha256Hex(head + body.Bytes(400)));

  o = RunJob(e, JobFor(srv_->URL(files_.Join("missing.bin").string()), out_.Path()));
  EXPECT_EQ(Code(o.start), model::code::kHTTPNotFound) << o.start.Text();
}

TEST_F(SftpEngineTest, KnownHostsFilesOfTheUserAndTheProgram) {
  GiveKey(srv_->UserKey(), "id_ed25519");
  const std::string remote = Remote("h.bin", Body::Generated(15, 100));
  const std::string other = "10.0.0.1 " + srv_->UserPublicKey() + "\n";

  // Listed in the user's own file: accepted, the program's file stays unwritten.
  home_.WriteFile(".ssh/known_hosts", other + srv_->KnownHostsLine() + "\n");
  Engine e = Make();
  Outcome o = RunJob(e, JobFor(srv_->URL(remote), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_FALSE(std::filesystem::exists(knownHosts_));

  // A malformed line in either file stops every connection.
  for (bool user : {true, false}) {
    SCOPED_TRACE(user);
    testing::TempDir dir;
    std::string file = user ? home_.Join(".ssh/known_hosts").string() : knownHosts_;
    std::string good = user ? srv_->KnownHostsLine() + "\n" : "";
    home_.WriteFile(".ssh/known_hosts", user ? good + "garbage line\n" : srv_->KnownHostsLine() + "\n");
    if (!user) data_.WriteFile("known_hosts", "@bogus * ssh-ed25519 AAAA\n");
    Outcome bad = RunJob(e, JobFor(srv_->URL(remote), dir.Path()));
    EXPECT_EQ(Code(bad.start), model::code::kNetFailed) << bad.start.Text();
  }

  // Without a program file, an unlisted host is accepted and nothing is written.
  std::filesystem::remove(home_.Join(".ssh/known_hosts"));
  std::filesystem::remove(knownHosts_);
  Options opts = e.Opts();
  opts.KnownHosts.clear();
  Engine none(opts);
  testing::TempDir dir;
  o = RunJob(none, JobFor(srv_->URL(remote), dir.Path()));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_FALSE(std::filesystem::exists(knownHosts_));
}

}  // namespace
}  // namespace wendloft::ftp
