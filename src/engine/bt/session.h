// Private to the engine: the library's types and the shared state of the engine and
// its transfers.
#pragma once

#include <utility>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "engine/bt/engine.h"
#include "engine/bt/filestore/filestore.h"
#include "engine/bt/trackers.h"
#include "engine/httpdl/client.h"

namespace wendloft::bt {

// The resume state: JSON with the keys "infohash", "magnet", "metainfo", "dir", "select".
struct state {
  std::string InfoHash{};
  std::string Magnet{};
  std::string MetaInfo{};  // the bencoded metainfo (Base64 in the JSON)
  std::string Dir{};
  std::optional<std::vector<std::int64_t>> Select{};
};

std::string encodeState(const state& s);
state decodeState(std::string_view json);

class transfer;

// Closes a torrent's peer connections when asked, then dials its direct peers again;
// the work is done on the library's thread at its next tick. The torrent is never
// paused for it, so trackers hear nothing.
class shaker final : public lt::torrent_plugin {
 public:
  shaker(lt::torrent_handle t, std::vector<lt::tcp::endpoint> direct) : t_(std::move(t)), direct_(std::move(direct)) {}
  void Shake() { pending_.store(true); }
  // How many times the connections were closed.
  int Shaken() const { return shaken_.load(); }

  std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const& p) override;
  void tick() override;

 private:
  lt::torrent_handle t_;
  std::vector<lt::tcp::endpoint> direct_;
  std::vector<lt::peer_connection_handle> peers_;  // the library's thread only
  std::atomic<bool> pending_{false};
  std::atomic<int> shaken_{0};
};

struct Engine::Impl : std::enable_shared_from_this<Engine::Impl> {
  Options opts;
  base::Clock* clock = nullptr;
  std::unique_ptr<lt::session> ses;
  mutable std::shared_mutex smu;  // shared while ses is used after New; Close takes it whole
  std::shared_ptr<filestore::PieceCompletion> pc;
  std::shared_ptr<httpdl::Client> http;
  std::unique_ptr<Resolver> resolver;
  std::unique_ptr<Trackers> trackers;
  int port = 0;

  base::Context bg;
  base::CancelFunc cancel;
  std::jthread refresher;
  std::jthread bootstrapper;
  std::jthread alerts;  // the library's alerts, and the global limit each second

  mutable std::mutex mu;  // guards the maps below
  struct seeder {
    lt::torrent_handle t;
    std::uint64_t id = 0;
  };
  std::map<std::string, seeder> seeding;  // by resource URL
  std::uint64_t next_seed = 0;
  std::map<std::string, std::shared_ptr<filestore::Store>> stores;  // by 20-byte info hash
  std::map<std::string, std::weak_ptr<transfer>> running;           // by 20-byte info hash
  std::vector<base::Timer> timers;
  bool closed = false;

  std::shared_ptr<filestore::Store> storeOf(const std::string& dir, const std::string& hash,
                                            const filestore::Layout& layout);
  std::shared_ptr<filestore::Store> storeFor(const std::string& hash) const;
  void seed(const std::string& url, const lt::torrent_handle& t);
  void drop(const lt::torrent_handle& t);
  // Writes the pieces the library holds into the piece record.
  void recordPieces(const lt::torrent_handle& t);
  std::int64_t dhtNodes() const;
  void pumpAlerts(std::stop_token stop);
  base::Result<std::string> loadTorrent(const base::Context& ctx, const std::string& link);
};

// One run of one task's torrent.
class transfer final : public engine::Transfer, public engine::FileSelector,
                       public std::enable_shared_from_this<transfer> {
 public:
  transfer(std::shared_ptr<Engine::Impl> e, lt::torrent_handle t, std::string url, int port,
           std::vector<lt::tcp::endpoint> direct, state st, std::shared_ptr<filestore::Store> store,
           std::shared_ptr<shaker> shake);
  ~transfer() override;

  base::Result<std::string> Checkpoint() override;
  const base::Signal& Done() const override { return done_; }
  engine::Progress Progress() const override;
  void SetLimit(std::int64_t) override {}
  base::Error Wait() override;
  base::Error SelectFiles(const std::optional<std::vector<int>>& indexes) override;

  // Starts the run loop after a first sample.
  void run(const base::Context& ctx);
  // From the engine's alert thread: the metadata has arrived.
  void metadataArrived();
  // The torrent's layout is not safe to write; the run ends with this error.
  void refuse(base::Error err);
  lt::torrent_handle handle() const { return t_; }
  const shaker& shakes() const { return *shake_; }

 private:
  void loop(const base::Context& ctx);
  void sample();
  void unstick();
  base::Error choose();
  bool complete();
  bool layout();  // lays the files out once the metadata is known
  void keepMetaInfo();  // the metainfo into the state, once
  std::vector<int> visible() const;  // file indexes, pad files left out
  const filestore::Layout* files() const;  // once laid out

  std::shared_ptr<Engine::Impl> e_;
  lt::torrent_handle t_;
  std::string url_;
  int port_;
  std::vector<lt::tcp::endpoint> direct_;
  std::shared_ptr<filestore::Store> store_;
  std::shared_ptr<shaker> shake_;
  base::Signal done_;
  base::Error err_;
  std::jthread thread_;

  std::chrono::steady_clock::time_point moved_{};
  std::int64_t moved_at_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool tick_ = false;
  bool metadata_ = false;
  bool laid_out_ = false;
  base::Error refused_;
  state st_;
  engine::Progress progress_;
  std::chrono::steady_clock::time_point sampled_{};
  std::int64_t read_ = 0;
  std::int64_t speed_ = 0;
  std::optional<std::chrono::steady_clock::time_point> known_{};
  model::Swarm swarm_{};
};

// The piece map: at most 400 cells over the piece states (0 missing, 1 active, 2 have).
model::Pieces pieceCells(const std::vector<model::Piece>& states);

}  // namespace wendloft::bt
