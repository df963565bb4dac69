#include "engine/bt/engine.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <openssl/sha.h>

#include "base/file.h"
#include "base/path.h"
#include "engine/bt/session.h"
#include "logx/capture.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/body.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

// libtorrent is built without the thread sanitizer, which then takes its own hand-offs
// between threads (as when a session is torn down) for races: reports with the library on
// either side are dropped, races within our code still show.
extern "C" const char* __tsan_default_suppressions() { return "race:libtorrent-rasterbar.so\n"; }

namespace wendloft::bt {
namespace {

using namespace std::chrono_literals;

constexpr int kPiece = 16 * 1024;

std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Sha(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// A seeding session on 127.0.0.1 with three files under "pack". One that does not dial
// only answers (it never connects back to a peer that went away) and counts the
// connections made to it. The torrent is version 1 unless other versions are asked for;
// the files' sizes are no multiple of a piece, so a version 2 torrent pads between them.
class Seeder {
 public:
  explicit Seeder(const std::string& dir, bool dials = true, lt::create_flags_t versions = lt::create_torrent::v1_only) {
    files_ = {Bytes(100 * 1024 + 7, 1), Bytes(37 * 1024, 2), Bytes(200 * 1024 + 3, 3)};
    std::string root = base::Join(dir, "pack");
    (void)base::MakeDirs(root, 0755);
    for (int i = 0; i < 3; ++i) (void)base::WriteFile(base::Join(root, Name(i)), files_[i], 0644);
    lt::file_storage fs;
    lt::add_files(fs, root);
    lt::create_torrent ct(fs, kPiece, versions);
    lt::set_piece_hashes(ct, dir);
    auto buf = ct.generate_buf();
    torrent_.assign(buf.begin(), buf.end());
    lt::settings_pack p;
    p.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    p.set_bool(lt::settings_pack::enable_dht, false);
    p.set_bool(lt::settings_pack::enable_lsd, false);
    p.set_bool(lt::settings_pack::enable_upnp, false);
    p.set_bool(lt::settings_pack::enable_natpmp, false);
    p.set_int(lt::settings_pack::alert_mask, dials ? lt::alert_category::status
                                                   : lt::alert_category::status | lt::alert_category::peer);
    p.set_bool(lt::settings_pack::seeding_outgoing_connections, dials);
    ses_ = std::make_unique<lt::session>(lt::session_params(std::move(p)));
    lt::add_torrent_params atp;
    lt::error_code ec;
    atp.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent_.data(), static_cast<int>(torrent_.size())),
                                                ec, lt::from_span);
    for (auto f : atp.ti->files().file_range()) {
      if (!atp.ti->files().pad_file_at(f)) order_.push_back(atp.ti->files().file_path(f));
    }
    atp.save_path = dir;
    atp.flags |= lt::torrent_flags::seed_mode;
    atp.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    handle_ = ses_->add_torrent(atp);
    hash_ = atp.ti->info_hashes().get_best();
    if (versions != lt::create_torrent::v1_only) link_ = lt::make_magnet_uri(*atp.ti);
    for (int i = 0; i < 200 && ses_->listen_port() == 0; ++i) std::this_thread::sleep_for(10ms);
  }
  static std::string Name(int i) { return "f" + std::to_string(i) + ".bin"; }
  // The content of the torrent's file i, and its path below the save folder.
  const std::string& File(int i) const { return files_[std::stoi(order_[i].substr(order_[i].size() - 5, 1))]; }
  const std::string& Path(int i) const { return order_[i]; }
  std::string Magnet() const {
    if (!link_.empty()) return link_ + "&x.pe=127.0.0.1:" + std::to_string(ses_->listen_port());
    std::string hex;
    for (unsigned char c : hash_) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return "magnet:?xt=urn:btih:" + hex + "&dn=pack&x.pe=127.0.0.1:" +
           std::to_string(ses_->listen_port());
  }
  int Port() const { return ses_->listen_port(); }
  // The connections made to a seeder that does not dial, so far.
  int Incoming() {
    std::vector<lt::alert*> alerts;
    ses_->pop_alerts(&alerts);
    for (lt::alert* a : alerts) incoming_ += lt::alert_cast<lt::incoming_connection_alert>(a) != nullptr;
    return incoming_;
  }
  // The engine has no way to learn of a peer by hand, so the seeder calls it.
  void Connect(int port) { handle_.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(port))); }
  const std::string& Torrent() const { return torrent_; }
  std::int64_t Uploaded() const { return handle_.status().total_payload_upload; }

 private:
  std::vector<std::string> files_;
  std::vector<std::string> order_;
  std::string torrent_;
  std::string link_;  // the library's own link, for a torrent with a version 2 hash
  std::unique_ptr<lt::session> ses_;
  lt::torrent_handle handle_;
  lt::sha1_hash hash_;
  int incoming_ = 0;
};

// Two files in one torrent: "a.bin" fills the first block of piece 0, whose other
// block belongs to "b.bin". Each seeding session serves its own copy of the files.
class SharedPiece {
 public:
  static constexpr int kPieceSize = 32 * 1024;
  explicit SharedPiece(const std::string& dir) : dir_(dir) {
    a_ = Bytes(16 * 1024, 21);
    b_ = Bytes(48 * 1024, 22);
    (void)base::MakeDirs(base::Join(dir, "good/pack"), 0755);
    (void)base::WriteFile(base::Join(dir, "good/pack/a.bin"), a_, 0644);
    (void)base::WriteFile(base::Join(dir, "good/pack/b.bin"), b_, 0644);
    lt::file_storage fs;
    fs.add_file("pack/a.bin", static_cast<std::int64_t>(a_.size()));
    fs.add_file("pack/b.bin", static_cast<std::int64_t>(b_.size()));
    lt::create_torrent ct(fs, kPieceSize, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, base::Join(dir, "good"));
    auto buf = ct.generate_buf();
    torrent_.assign(buf.begin(), buf.end());
  }
  const std::string& A() const { return a_; }
  const std::string& Torrent() const { return torrent_; }

  // A session seeding a copy of the files in sub, uploading at most rate bytes a second (0: no limit).
  struct Peer {
    std::unique_ptr<lt::session> ses;
    lt::torrent_handle t;
    std::string root;
    void Connect(int port) {
      t.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)));
    }
    std::int64_t Uploaded() const { return t.status().total_payload_upload; }
  };
  Peer Seed(const std::string& sub, int rate) {
    Peer p;
    p.root = base::Join(dir_, sub);
    (void)base::MakeDirs(base::Join(p.root, "pack"), 0755);
    (void)base::WriteFile(base::Join(p.root, "pack/a.bin"), a_, 0644);
    (void)base::WriteFile(base::Join(p.root, "pack/b.bin"), b_, 0644);
    lt::settings_pack s;
    s.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    s.set_bool(lt::settings_pack::enable_dht, false);
    s.set_bool(lt::settings_pack::enable_lsd, false);
    s.set_bool(lt::settings_pack::enable_upnp, false);
    s.set_bool(lt::settings_pack::enable_natpmp, false);
    s.set_int(lt::settings_pack::alert_mask, 0);
    if (rate > 0) s.set_int(lt::settings_pack::upload_rate_limit, rate);
    p.ses = std::make_unique<lt::session>(lt::session_params(std::move(s)));
    if (rate > 0) {
      lt::ip_filter f;  // loopback peers are unlimited otherwise
      f.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1 << lt::session::global_peer_class_id);
      p.ses->set_peer_class_filter(f);
    }
    lt::add_torrent_params atp;
    lt::error_code ec;
    atp.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent_.data(), static_cast<int>(torrent_.size())),
                                                ec, lt::from_span);
    atp.save_path = p.root;
    atp.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    p.t = p.ses->add_torrent(atp);
    for (int i = 0; i < 500 && !(p.t.status().is_seeding && p.ses->listen_port() != 0); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return p;
  }

 private:
  std::string dir_, a_, b_, torrent_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seeder = std::make_unique<Seeder>(seed_dir.Path().string());
    ASSERT_NE(seeder->Port(), 0);
  }
  std::unique_ptr<Engine> Make(std::function<std::chrono::nanoseconds()> seed_time = {}, int port = -1,
                               std::shared_ptr<engine::Limiter> limiter = nullptr) {
    Options o;
    o.Dir = dir.Join("bt").string();
    o.Port = port;
    o.Limiter = std::move(limiter);
    o.NoDHT = o.NoTrackers = o.NoPublicTrackers = true;
    o.LoopbackOnly = true;
    o.SeedTime = std::move(seed_time);
    o.Clock = &clock;
    auto e = Engine::New(o);
    EXPECT_TRUE(e) << e.error().Text();
    return e ? std::move(*e) : nullptr;
  }
  engine::Job Job(std::string url, std::string protocol,
                  std::optional<std::vector<std::int64_t>> select = std::nullopt) {
    engine::Job j;
    j.TaskID = "t1";
    j.Resource.URL = std::move(url);
    j.Resource.Protocol = std::move(protocol);
    j.Resource.Select = std::move(select);
    j.Dir = dir.Join("save").string();
    return j;
  }
  // Moves the fake clock a second at a time until the transfer ends (120 s of real time at most).
  // Each step waits 100 ms, so a loaded machine gets real time to move bytes before the
  // fake clock's stall timer pauses the torrent.
  bool Drive(engine::Transfer& t) {
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (t.Done().IsSet()) return true;
      clock.Advance(1s);
      t.Done().WaitFor(100ms);
    }
    auto p = t.Progress();
    ADD_FAILURE() << "not done: size " << p.Size << " downloaded " << p.Downloaded << " connections " << p.Connections
                  << " pieces " << p.PiecesHave << "/" << p.PiecesTotal;
    return t.Done().IsSet();
  }
  // Moves the fake clock a second at a time, giving each second up to a second of real
  // time, until the transfer ends; gives up after 19 seconds in a row without a byte, so
  // that the stalled-swarm shake-up (after 20) never helps.
  bool DriveWithoutShakeUp(engine::Transfer& t) {
    std::int64_t last = -1;
    int still = 0;
    auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!t.Done().IsSet() && still < 19 && std::chrono::steady_clock::now() < deadline) {
      clock.Advance(1s);
      t.Done().WaitFor(1s);
      std::int64_t now = t.Progress().Downloaded;
      still = now == last ? still + 1 : 0;
      last = now;
    }
    if (!t.Done().IsSet()) {
      auto p = t.Progress();
      ADD_FAILURE() << "not done: size " << p.Size << " downloaded " << p.Downloaded << " connections "
                    << p.Connections;
    }
    return t.Done().IsSet();
  }
  std::string Saved(int i) {
    auto got = base::ReadFile(dir.Join("save/" + seeder->Path(i)).string(), 1 << 24);
    EXPECT_TRUE(got) << got.error().Text();
    return got ? *got : std::string();
  }

  testing::TempDir dir, seed_dir;
  testing::FakeClock clock;
  std::unique_ptr<Seeder> seeder;
};

TEST_F(EngineTest, MagnetWithDirectPeerFetchesOnlyTheSelectedFiles) {
  auto e = Make();
  ASSERT_TRUE(e);
  auto t = e->Start(base::Background(), Job(seeder->Magnet(), "magnet", std::vector<std::int64_t>{0, 2}));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(Drive(**t));
  EXPECT_FALSE((*t)->Wait());
  EXPECT_EQ(Sha(Saved(0)), Sha(seeder->File(0)));
  EXPECT_EQ(Sha(Saved(2)), Sha(seeder->File(2)));
  EXPECT_FALSE(*base::Exists(dir.Join("save/" + seeder->Path(1)).string()));
  auto p = (*t)->Progress();
  EXPECT_EQ(p.Size, static_cast<std::int64_t>(seeder->File(0).size() + seeder->File(2).size()));
  EXPECT_EQ(p.Kind, "torrent");
  ASSERT_EQ(p.Files.size(), 3u);
  EXPECT_EQ("pack/" + p.Files[1].Path, seeder->Path(1));
  EXPECT_FALSE(p.Files[1].Selected);
  // The state now carries the metainfo, so a restart needs no metadata exchange.
  auto cp = (*t)->Checkpoint();
  ASSERT_TRUE(cp);
  EXPECT_FALSE(decodeState(*cp).MetaInfo.empty());
  EXPECT_EQ(decodeState(*cp).Magnet, seeder->Magnet());
  EXPECT_FALSE(e->Close());
}

// A version 2 torrent places filler between its files, which the library counts as files:
// each file still lands at its own path, filler never reaches the disk nor the file list,
// and a choice of files reaches the library's files of the same names.
TEST_F(EngineTest, VersionTwoTorrentsLandEachFileAtItsOwnPath) {
  struct Case {
    const char* name;
    lt::create_flags_t versions;
    bool magnet;
    std::optional<std::vector<std::int64_t>> select;
  };
  const Case cases[] = {
      {"v2 file, files 0 and 2", lt::create_torrent::v2_only, false, std::vector<std::int64_t>{0, 2}},
      {"v2 magnet, every file", lt::create_torrent::v2_only, true, std::nullopt},
      {"hybrid file, every file", {}, false, std::nullopt},
      {"hybrid magnet, file 1", {}, true, std::vector<std::int64_t>{1}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir src;
    Seeder s(src.Path().string(), true, c.versions);
    ASSERT_NE(s.Port(), 0);
    std::string save = dir.Join("save" + std::to_string(run)).string();
    std::string path = dir.Join("v2-" + std::to_string(run++) + ".torrent").string();
    ASSERT_FALSE(base::WriteFile(path, s.Torrent(), 0644));
    auto e = Make([] { return std::chrono::nanoseconds(1h); });  // seeds on, so its handle stays for the checks
    ASSERT_TRUE(e);
    auto job = c.magnet ? Job(s.Magnet(), "magnet", c.select) : Job(path, "bt", c.select);
    job.Dir = save;
    auto t = e->Start(base::Background(), job);
    ASSERT_TRUE(t) << t.error().Text();
    if (!c.magnet) s.Connect(e->Port());
    ASSERT_TRUE(Drive(**t));
    EXPECT_FALSE((*t)->Wait());

    auto wanted = [&](int i) { return !c.select || std::ranges::count(*c.select, i) > 0; };
    for (int i = 0; i < 3; ++i) {
      std::string at = base::Join(save, s.Path(i));
      if (!wanted(i)) {
        EXPECT_FALSE(*base::Exists(at)) << s.Path(i);
        continue;
      }
      auto got = base::ReadFile(at, 1 << 24);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->size(), s.File(i).size()) << s.Path(i);
      EXPECT_EQ(Sha(*got), Sha(s.File(i))) << s.Path(i);
    }
    EXPECT_FALSE(*base::Exists(base::Join(save, "pack/.pad")));

    auto p = (*t)->Progress();
    ASSERT_EQ(p.Files.size(), 3u);
    EXPECT_EQ(p.Kind, "torrent");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ("pack/" + p.Files[i].Path, s.Path(i));
      EXPECT_EQ(p.Files[i].Size, static_cast<std::int64_t>(s.File(i).size())) << s.Path(i);
      EXPECT_EQ(p.Files[i].Selected, wanted(i)) << s.Path(i);
    }
    // The library wants exactly the chosen files, by their names in its own list.
    auto* tr = dynamic_cast<transfer*>(t->get());
    ASSERT_NE(tr, nullptr);
    auto ti = tr->handle().torrent_file();
    ASSERT_TRUE(ti);
    const lt::file_storage& fs = ti->files();
    auto prios = tr->handle().get_file_priorities();
    ASSERT_EQ(static_cast<int>(prios.size()), fs.num_files());
    int real = 0;
    for (auto f : fs.file_range()) {
      if (fs.pad_file_at(f)) continue;
      ++real;
      std::string name = fs.file_path(f);
      int i = 0;
      while (i < 3 && s.Path(i) != name) ++i;
      ASSERT_LT(i, 3) << name;
      EXPECT_EQ(prios[static_cast<std::size_t>(static_cast<int>(f))] != lt::dont_download, wanted(i)) << name;
    }
    EXPECT_EQ(real, 3);
    EXPECT_GT(fs.num_files(), 3) << "no filler: the case shows nothing";
    EXPECT_FALSE(e->Close());
  }
}

TEST_F(EngineTest, EveryFileChosenOnARunningTorrentFetchesEveryFile) {
  std::string path = dir.Join("x.torrent").string();
  ASSERT_FALSE(base::WriteFile(path, seeder->Torrent(), 0644));
  auto e = Make();
  ASSERT_TRUE(e);
  // No file at first; no tick has come yet, so the run has not completed on it.
  auto t = e->Start(base::Background(), Job(path, "bt", std::vector<std::int64_t>{}));
  ASSERT_TRUE(t) << t.error().Text();
  auto* sel = dynamic_cast<engine::FileSelector*>(t->get());
  ASSERT_NE(sel, nullptr);
  ASSERT_FALSE(sel->SelectFiles(std::nullopt));
  seeder->Connect(e->Port());
  ASSERT_TRUE(Drive(**t));
  EXPECT_FALSE((*t)->Wait());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sha(Saved(i)), Sha(seeder->File(i))) << i;
  auto cp = (*t)->Checkpoint();
  ASSERT_TRUE(cp);
  EXPECT_FALSE(decodeState(*cp).Select.has_value());
  EXPECT_FALSE(e->Close());
}

// A choice of no file given at the start, with no state to restore, wants no file: from
// a torrent file at once, from a magnet once its metadata has come from its peer, after
// which nothing is fetched.
TEST_F(EngineTest, NoFileChosenAtTheStartWantsNoFile) {
  std::string path = dir.Join("x.torrent").string();
  ASSERT_FALSE(base::WriteFile(path, seeder->Torrent(), 0644));
  for (bool magnet : {false, true}) {
    SCOPED_TRACE(magnet ? "magnet" : "torrent file");
    auto e = Make();
    ASSERT_TRUE(e);
    auto t = e->Start(base::Background(), magnet ? Job(seeder->Magnet(), "magnet", std::vector<std::int64_t>{})
                                                 : Job(path, "bt", std::vector<std::int64_t>{}));
    ASSERT_TRUE(t) << t.error().Text();
    auto cp = (*t)->Checkpoint();
    ASSERT_TRUE(cp);
    EXPECT_EQ(decodeState(*cp).Select, std::optional(std::vector<std::int64_t>{})) << "not stored as no file";
    if (!magnet) {
      auto p = (*t)->Progress();
      ASSERT_EQ(p.Files.size(), 3u);
      for (const auto& f : p.Files) EXPECT_FALSE(f.Selected) << f.Path;
      EXPECT_EQ(p.Size, 0);
      // Wanted by nobody from the moment it was added, not only once the transfer chose.
      auto* tr = dynamic_cast<transfer*>(t->get());
      ASSERT_NE(tr, nullptr);
      for (auto prio : tr->handle().get_file_priorities()) EXPECT_EQ(prio, lt::dont_download);
    }
    ASSERT_TRUE(Drive(**t));
    EXPECT_FALSE((*t)->Wait());
    auto p = (*t)->Progress();
    ASSERT_EQ(p.Files.size(), 3u) << "the metadata never came";
    for (const auto& f : p.Files) EXPECT_FALSE(f.Selected) << f.Path;
    EXPECT_EQ(p.Downloaded, 0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(*base::Exists(dir.Join("save/" + seeder->Path(i)).string())) << i;
    EXPECT_FALSE(e->Close());
  }
}

TEST_F(EngineTest, AMagnetsPeersStayOnceItsMetadataHasCome) {
  // The magnet's only peer answers and never connects back.
  testing::TempDir passive_dir;
  Seeder passive(passive_dir.Path().string(), false);
  ASSERT_NE(passive.Port(), 0);
  auto e = Make();
  ASSERT_TRUE(e);
  int runs = 0;
  for (auto select : {std::optional<std::vector<std::int64_t>>{}, std::optional(std::vector<std::int64_t>{1})}) {
    SCOPED_TRACE(select ? "one file chosen" : "every file");
    ASSERT_FALSE(base::RemoveAll(dir.Join("save").string()));
    auto t = e->Start(base::Background(), Job(passive.Magnet(), "magnet", select));
    ASSERT_TRUE(t) << t.error().Text();
    ASSERT_TRUE(DriveWithoutShakeUp(**t));
    EXPECT_FALSE((*t)->Wait());
    // The connection that brought the metadata brought the files too.
    EXPECT_EQ(passive.Incoming(), ++runs);
    for (int i = 0; i < 3; ++i) {
      if (!select || i == 1) EXPECT_EQ(Sha(Saved(i)), Sha(passive.File(i))) << i;
    }
  }
  EXPECT_FALSE(e->Close());
}

TEST_F(EngineTest, AMagnetsDisplayNameNamesTheTorrentUntilItsMetadataComes) {
  auto e = Make();
  ASSERT_TRUE(e);
  auto t = e->Start(base::Background(),
                    Job("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Holiday%20clips", "magnet"));
  ASSERT_TRUE(t) << t.error().Text();
  auto* tr = dynamic_cast<transfer*>(t->get());
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->handle().status().name, "Holiday clips");
  EXPECT_FALSE(e->Close());
}

// A peer on a raw socket: it connects, shakes hands, claims every piece and then
// never unchokes, so nothing ever arrives from it.
class SilentPeer {
 public:
  SilentPeer(int port, const lt::sha1_hash& hash, int pieces) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    timeval tv{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string hello = "\x13" "BitTorrent protocol" + std::string(8, '\0');
    hello.append(hash.data(), hash.size());
    hello += "-SP0001-silentsilent";
    const std::size_t bytes = (static_cast<std::size_t>(pieces) + 7) / 8;
    std::string have(bytes, '\xff');
    if (pieces % 8) have.back() = static_cast<char>(0xff << (8 - pieces % 8));
    const std::uint32_t len = htonl(static_cast<std::uint32_t>(1 + bytes));
    hello.append(reinterpret_cast<const char*>(&len), 4);
    hello += '\x05';
    hello += have;
    connected_ = ::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
  }
  ~SilentPeer() { ::close(fd_); }
  // Reads (at most for the timeout) until the other end has sent n bytes in all; false at the end of the stream.
  bool Receive(std::size_t n, std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (got_ < n && std::chrono::steady_clock::now() < until) {
      if (!read()) return false;
    }
    return got_ >= n;
  }
  // Whether the other end closes the connection within the timeout.
  bool Closed(std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (!read()) return true;
    }
    return false;
  }
  bool Connected() const { return connected_; }

 private:
  bool read() {  // false at the end of the stream or on a reset
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) got_ += static_cast<std::size_t>(n);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }
  int fd_ = -1;
  bool connected_ = false;
  std::size_t got_ = 0;
};

TEST_F(EngineTest, AStalledTorrentClosesItsConnectionsAndTrackersHearNothingOfIt) {
  testing::HttpServer tracker;
  ASSERT_FALSE(tracker.Start());
  tracker.Handle("/announce", [](const testing::Request&) {
    return testing::Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}},
                          .body = "d8:intervali1800e5:peers0:e"};
  });
  lt::error_code ec;
  lt::torrent_info ti(lt::span<const char>(seeder->Torrent().data(), static_cast<std::ptrdiff_t>(seeder->Torrent().size())),
                      ec, lt::from_span);
  ASSERT_FALSE(ec);
  lt::create_torrent ct(ti);
  ct.add_tracker(tracker.URL("/announce"));
  auto buf = ct.generate_buf();
  std::string path = dir.Join("tracked.torrent").string();
  ASSERT_FALSE(base::WriteFile(path, std::string(buf.begin(), buf.end()), 0644));

  Options o;
  o.Dir = dir.Join("bt").string();
  o.Port = -1;
  o.NoDHT = o.NoPublicTrackers = o.LoopbackOnly = true;
  o.Clock = &clock;
  auto e = Engine::New(o);
  ASSERT_TRUE(e) << e.error().Text();
  auto t = (*e)->Start(base::Background(), Job(path, "bt"));
  ASSERT_TRUE(t) << t.error().Text();
  auto* tr = dynamic_cast<transfer*>(t->get());
  ASSERT_NE(tr, nullptr);
  auto announced = [&] {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (tracker.RequestCount("/announce") == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return tracker.RequestCount("/announce") > 0;
  };
  ASSERT_TRUE(announced());

  // The only peer is connected and sends nothing: after 20 still seconds its
  // connection is closed.
  SilentPeer peer((*e)->Port(), ti.info_hashes().v1, ti.num_pieces());
  ASSERT_TRUE(peer.Connected());
  ASSERT_TRUE(peer.Receive(68, 30s));  // the engine's handshake
  bool closed = false;
  for (int s = 0; s < 60 && !closed; ++s) {
    clock.Advance(1s);
    closed = peer.Closed(1s);
  }
  ASSERT_TRUE(closed);
  EXPECT_FALSE((*t)->Done().IsSet());

  // The tracker heard the start and nothing since: no "stopped", no second "started".
  // (A "stopped" sent with the close is given a few seconds to come in.)
  auto count = [&](std::string_view event) {
    int n = 0;
    for (const auto& r : tracker.Requests("/announce")) n += r.target.find(event) != std::string::npos;
    return n;
  };
  auto until = std::chrono::steady_clock::now() + 5s;
  while (count("event=stopped") == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("event=stopped"), 0);
  EXPECT_GE(tr->shakes().Shaken(), 1);
  EXPECT_EQ(count("event=started"), 1);
  EXPECT_FALSE((*e)->Close());
}

TEST_F(EngineTest, ANewRunCompletesFromTheFilesOnDisk) {
  std::string path = dir.Join("x.torrent").string();
  ASSERT_FALSE(base::WriteFile(path, seeder->Torrent(), 0644));
  auto e = Make();
  ASSERT_TRUE(e);
  auto t = e->Start(base::Background(), Job(path, "bt"));
  ASSERT_TRUE(t) << t.error().Text();
  seeder->Connect(e->Port());
  ASSERT_TRUE(Drive(**t));
  ASSERT_FALSE((*t)->Wait());
  auto state = (*t)->Checkpoint();
  ASSERT_TRUE(state);
  ASSERT_FALSE(e->Close());

  // A new engine over the same folder: the pieces come from disk.
  std::int64_t before = seeder->Uploaded();
  auto e2 = Make();
  ASSERT_TRUE(e2);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto job = Job("file://" + path, "bt");
  job.State = *state;
  auto t2 = e2->Start(ctx, job);
  ASSERT_TRUE(t2) << t2.error().Text();
  seeder->Connect(e2->Port());
  ASSERT_TRUE(Drive(**t2));
  EXPECT_FALSE((*t2)->Wait());
  EXPECT_LT(seeder->Uploaded() - before, kPiece);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sha(Saved(i)), Sha(seeder->File(i)));
  EXPECT_FALSE(e2->Close());
}

TEST_F(EngineTest, APieceThatFailsItsHashIsFetchedAgainBeforeCompletion) {
  SharedPiece swarm(seed_dir.Join("shared").string());
  // The bad peer checked its files, then the first block of a.bin changed on its disk:
  // it sends a piece 0 whose hash fails, slowly, one block at a time.
  auto bad = swarm.Seed("bad", 16 * 1024);
  ASSERT_TRUE(bad.t.status().is_seeding);
  {
    std::string wrong = swarm.A();
    for (std::size_t i = 0; i < wrong.size(); i += 97) wrong[i] = static_cast<char>(~wrong[i]);
    std::ofstream f(base::Join(bad.root, "pack/a.bin"), std::ios::binary | std::ios::in | std::ios::out);
    f.write(wrong.data(), static_cast<std::streamsize>(wrong.size()));
  }
  std::string path = dir.Join("shared.torrent").string();
  ASSERT_FALSE(base::WriteFile(path, swarm.Torrent(), 0644));
  auto e = Make();
  ASSERT_TRUE(e);
  // Only a.bin is wanted: its bytes all lie in piece 0, which also holds the start of b.bin.
  auto t = e->Start(base::Background(), Job(path, "bt", std::vector<std::int64_t>{0}));
  ASSERT_TRUE(t) << t.error().Text();
  bad.Connect(e->Port());

  // The bad peer sends piece 0; once its hash has failed the peer is banned (or asked
  // again). All that time the transfer must not end.
  auto failed = [&] {
    return bad.Uploaded() >= 2 * SharedPiece::kPieceSize ||
           (bad.Uploaded() >= SharedPiece::kPieceSize && bad.t.status().num_peers == 0);
  };
  auto deadline = std::chrono::steady_clock::now() + 90s;
  for (int round = 1; !failed() && std::chrono::steady_clock::now() < deadline; ++round) {
    clock.Advance(1s);
    if ((*t)->Done().WaitFor(100ms)) break;
    // A connection that reaches the engine before its torrent is in place is turned away and
    // may not be tried again soon: offer it again while nothing has come.
    if (round % 20 == 0 && bad.Uploaded() == 0) bad.Connect(e->Port());
  }
  ASSERT_FALSE((*t)->Done().IsSet()) << "completed on data not checked against its hash";
  ASSERT_TRUE(failed()) << "the bad peer sent " << bad.Uploaded() << " bytes";
  auto p = (*t)->Progress();
  ASSERT_EQ(p.Files.size(), 2u);
  EXPECT_EQ(p.Files[0].Done, 0);
  EXPECT_EQ(p.Downloaded, 0);
  EXPECT_EQ(p.PiecesHave, 0);

  // A good peer sends the piece again: now the file completes, byte for byte.
  bad.ses->remove_torrent(bad.t);
  auto good = swarm.Seed("good2", 0);
  good.Connect(e->Port());
  ASSERT_TRUE(Drive(**t));
  EXPECT_FALSE((*t)->Wait());
  auto got = base::ReadFile(dir.Join("save/pack/a.bin").string(), 1 << 20);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Sha(*got), Sha(swarm.A()));
  EXPECT_FALSE(e->Close());
}

TEST_F(EngineTest, StopEndsWithTheCauseAndSeedingEndsOnTime) {
  auto e = Make([] { return std::chrono::nanoseconds(2s); });
  ASSERT_TRUE(e);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  base::Error paused = base::New("paused");
  // A magnet without peers never gets its metadata: the size stays unknown.
  auto lonely = e->Start(ctx, Job("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "magnet"));
  ASSERT_TRUE(lonely) << lonely.error().Text();
  clock.Advance(1s);
  EXPECT_EQ((*lonely)->Progress().Size, -1);
  cancel(paused);
  ASSERT_TRUE((*lonely)->Done().WaitFor(60s));
  EXPECT_TRUE(base::Is((*lonely)->Wait(), paused));

  auto job = Job(seeder->Magnet(), "magnet");
  auto t = e->Start(base::Background(), job);
  ASSERT_TRUE(t);
  // A second task for the same torrent is refused while the first runs.
  auto twin = e->Start(base::Background(), Job(seeder->Magnet(), "magnet"));
  ASSERT_FALSE(twin);
  EXPECT_EQ(model::CodeOf(twin.error()), model::code::kBTDuplicate);
  ASSERT_TRUE(Drive(**t));
  EXPECT_TRUE(e->Seeding(job.Resource));
  clock.Advance(2s);
  EXPECT_FALSE(e->Seeding(job.Resource));

  // Forget ends a seeding torrent at once.
  ASSERT_FALSE(base::RemoveAll(dir.Join("save").string()));
  auto again = e->Start(base::Background(), job);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_TRUE(Drive(**again));
  EXPECT_TRUE(e->Seeding(job.Resource));
  e->Forget(job.Resource);
  EXPECT_FALSE(e->Seeding(job.Resource));
  EXPECT_FALSE(e->Close());
}

TEST_F(EngineTest, BadInputs) {
  auto e = Make();
  ASSERT_TRUE(e);
  struct Case {
    engine::Job job;
    std::string code;
  } cases[] = {
      {Job("magnet:?xt=urn:btih:nothex", "magnet"), std::string(model::code::kBTBadTorrent)},
      {Job(dir.Path().string(), "bt"), std::string(model::code::kBTBadTorrent)},  // a folder, not a file
      {Job(dir.Join("missing.torrent").string(), "bt"), std::string(model::code::kBTBadTorrent)},
  };
  for (auto& c : cases) {
    auto t = e->Start(base::Background(), c.job);
    ASSERT_FALSE(t) << c.job.Resource.URL;
    EXPECT_EQ(model::CodeOf(t.error()), c.code) << c.job.Resource.URL;
  }
  const std::string root = "11:pieces root32:" + std::string(32, 'R');
  const std::string torrents[] = {
      "d4:infod4:name1:xee",
      // Its only file is filler: nothing to fetch.
      "d4:infod4:attr1:p6:lengthi100e4:name5:x.bin12:piece lengthi16384e6:pieces20:" + std::string(20, 'A') + "ee",
      // A hybrid whose version 1 files name another file than its version 2 tree.
      "d4:infod9:file treed1:ad0:d6:lengthi10e" + root + "ee1:bd0:d6:lengthi5e" + root +
          "eee5:filesld6:lengthi10e4:pathl1:aeed4:attr1:p6:lengthi16374e4:pathl4:.pad5:16374eed6:lengthi5e4:pathl1:"
          "ceed4:attr1:p6:lengthi16379e4:pathl4:.pad5:16379eee12:meta versioni2e4:name1:h12:piece lengthi16384e6:pieces40:" +
          std::string(40, 'P') + "e12:piece layersdee",
  };
  int n = 0;
  for (const std::string& bytes : torrents) {
    std::string junk = dir.Join("junk" + std::to_string(n++) + ".torrent").string();
    ASSERT_FALSE(base::WriteFile(junk, bytes, 0644));
    auto t = e->Start(base::Background(), Job(junk, "bt"));
    ASSERT_FALSE(t) << bytes;
    EXPECT_EQ(model::CodeOf(t.error()), model::code::kBTBadTorrent) << bytes;
  }
  EXPECT_FALSE(e->Close());
}

TEST_F(EngineTest, ATorrentLinkAnsweredWithAnyStatusButOKGivesThatStatus) {
  testing::HttpServer srv;
  ASSERT_FALSE(srv.Start());
  Options o;
  o.Dir = dir.Join("bt").string();
  o.Port = -1;
  o.NoDHT = o.NoTrackers = o.NoPublicTrackers = o.LoopbackOnly = true;
  o.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
  auto e = Engine::New(o);
  ASSERT_TRUE(e) << e.error().Text();
  for (int status : {401, 403, 404, 410, 416, 451, 500}) {
    const std::string path = "/t" + std::to_string(status) + ".torrent";
    srv.Serve(path, testing::Resource{.body = testing::Body::Fixed(seeder->Torrent())});
    srv.Script(path, {testing::Outcome{.status = status}});
    auto t = (*e)->Start(base::Background(), Job(srv.URL(path), "bt"));
    ASSERT_FALSE(t) << status;
    EXPECT_EQ(model::CodeOf(t.error()), model::code::kHTTPStatus) << status << " " << t.error().Text();
    auto rec = model::ErrorOf(t.error());
    ASSERT_TRUE(rec) << status;
    EXPECT_EQ(rec->Params.at("Status").Int(), status);
  }
  // A file longer than the most a torrent may be does not parse.
  srv.Serve("/big.torrent", testing::Resource{.body = testing::Body::Fixed(std::string(kMaxTorrentFile + 1, 'd'))});
  auto big = (*e)->Start(base::Background(), Job(srv.URL("/big.torrent"), "bt"));
  ASSERT_FALSE(big);
  EXPECT_EQ(model::CodeOf(big.error()), model::code::kBTBadTorrent) << big.error().Text();
  EXPECT_FALSE((*e)->Close());
}

TEST_F(EngineTest, ATakenPortGivesAnotherAndTheLogNamesIt) {
  // Another program holds the port that the engine is asked for.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int taken = ntohs(a.sin_port);
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } hold{fd};

  logx::CaptureDefault logs;
  auto e = Make({}, taken);
  ASSERT_TRUE(e);
  EXPECT_NE(e->Port(), taken);
  EXPECT_GT(e->Port(), 0);
  const std::string text = logs.Text();
  EXPECT_NE(text.find("BitTorrent port taken"), std::string::npos) << text;
  EXPECT_NE(text.find("asked=" + std::to_string(taken)), std::string::npos) << text;
  EXPECT_NE(text.find("port=" + std::to_string(e->Port())), std::string::npos) << text;

  // And it works there: a magnet link naming a loopback seeder downloads.
  auto t = e->Start(base::Background(), Job(seeder->Magnet(), "magnet"));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(Drive(**t));
  EXPECT_FALSE((*t)->Wait());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sha(Saved(i)), Sha(seeder->File(i))) << i;
  EXPECT_FALSE(e->Close());
}

TEST_F(EngineTest, TheLibraryGetsWhatTheOtherEnginesLeftOfTheGlobalLimit) {
  constexpr std::int64_t kLimit = 4 << 20;
  auto global = engine::NewLimiter(kLimit, clock);
  auto e = Make({}, -1, global);
  ASSERT_TRUE(e);
  // The share is renewed each second of the clock; wait (bounded) for it to be applied.
  auto given = [&](std::int64_t want) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (e->DownloadRate() != want && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return e->DownloadRate();
  };
  EXPECT_EQ(given(kLimit), kLimit);
  // Other transfers take 40 KiB in the next second: the library gets the rest, less
  // an eighth of the limit kept free for them.
  ASSERT_FALSE(global->Wait(base::Background(), 40 << 10));
  clock.Advance(1s);
  EXPECT_EQ(given(kLimit - (40 << 10) - kLimit / 8), kLimit - (40 << 10) - kLimit / 8);
  // They take all of it: the library keeps half.
  global->Charge(kLimit);
  clock.Advance(1s);
  EXPECT_EQ(given(kLimit / 2), kLimit / 2);
  // A second without them: the whole limit again.
  clock.Advance(1s);
  EXPECT_EQ(given(kLimit), kLimit);
  // No limit: none for the library either.
  global->SetLimit(0);
  clock.Advance(1s);
  EXPECT_EQ(given(0), 0);
  EXPECT_FALSE(e->Close());
}

TEST_F(EngineTest, WhatTheLibraryMovesCountsAgainstTheGlobalLimit) {
  auto global = engine::NewLimiter(4 << 20, clock);
  std::string path = dir.Join("x.torrent").string();
  ASSERT_FALSE(base::WriteFile(path, seeder->Torrent(), 0644));
  auto e = Make({}, -1, global);
  ASSERT_TRUE(e);
  auto t = e->Start(base::Background(), Job(path, "bt"));
  ASSERT_TRUE(t) << t.error().Text();
  seeder->Connect(e->Port());
  ASSERT_TRUE(Drive(**t));
  ASSERT_FALSE((*t)->Wait());
  std::int64_t size = 0;
  for (int i = 0; i < 3; ++i) size += static_cast<std::int64_t>(seeder->File(i).size());
  // Charged at the next renewal of the share: the other engines make up for it.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (global->Passed() < size && std::chrono::steady_clock::now() < deadline) {
    clock.Advance(1s);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(global->Passed(), size);
  EXPECT_LT(global->Passed(), 2 * size);
  EXPECT_FALSE(e->Close());
}

TEST(ShareTest, Table) {
  struct Case {
    std::int64_t limit, others;
    bool contested;
    std::int64_t want;
  } cases[] = {
      {0, 0, false, 0},
      {0, 5000, true, 0},
      {100'000, 0, false, 100'000},
      {100'000, 0, true, 87'500},  // others wait: an eighth is kept free for them
      {100'000, 10'000, true, 77'500},
      {100'000, 30'000, true, 57'500},
      {100'000, 40'000, true, 50'000},
      {100'000, 100'000, true, 50'000},
      {100'000, 900'000, true, 50'000},
      {100'000, -5, true, 87'500},
      {1, 5, true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Share(c.limit, c.others, c.contested), c.want) << c.limit << " " << c.others << " " << c.contested;
  }
}

TEST(PieceCellsTest, Table) {
  EXPECT_TRUE(pieceCells({}).cells.empty());
  EXPECT_EQ(pieceCells(std::vector<model::Piece>(10, model::kPieceHave)).cells.size(), 10u);
  auto big = pieceCells(std::vector<model::Piece>(1000, model::kPieceHave));
  EXPECT_EQ(big.cells.size(), 400u);
  // Cells of two or three pieces: one active piece marks its cell, one missing piece darkens it.
  std::vector<model::Piece> s(1000, model::kPieceHave);
  s[0] = model::kPieceActive;
  s[1] = model::kPieceMissing;
  s[5] = model::kPieceMissing;
  auto cells = pieceCells(s).cells;
  EXPECT_EQ(cells[0], model::kPieceActive);
  EXPECT_EQ(cells[2], model::kPieceMissing);
  EXPECT_EQ(cells[3], model::kPieceHave);
}

TEST(StateTest, RoundTripKeepsAnEmptySelection) {
  state s{.InfoHash = std::string(40, 'a'), .Magnet = "", .MetaInfo = std::string("\0\x01\xff", 3), .Dir = "/d",
          .Select = std::vector<std::int64_t>{}};
  std::string json = encodeState(s);
  EXPECT_EQ(json.find("\"magnet\""), std::string::npos);
  state back = decodeState(json);
  EXPECT_EQ(back.MetaInfo, s.MetaInfo);
  ASSERT_TRUE(back.Select.has_value());
  EXPECT_TRUE(back.Select->empty());
  EXPECT_FALSE(decodeState(R"({"infohash":"x"})").Select.has_value());
  EXPECT_EQ(decodeState("{broken").Dir, "");
}

}  // namespace
}  // namespace wendloft::bt
