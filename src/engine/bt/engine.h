// The BitTorrent engine: torrents from magnet links, torrent files (local or over
// HTTP) and stored states, their files written in place under the task's folder,
// seeding for the configured time after completion.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "engine/engine.h"
#include "engine/httpdl/transport.h"

namespace wendloft::bt {

inline constexpr int kDefaultPort = 51735;
inline constexpr std::int64_t kMaxTorrentFile = 32 << 20;
inline constexpr std::string_view kPeerIDPrefix = "-WD0010-";
inline constexpr std::string_view kClientName = "Wendloft";
inline constexpr std::chrono::seconds kUnstickAfter{20};
inline constexpr std::chrono::seconds kSwarmEvery{3};
inline constexpr int kMaxPieceCells = 400;
// How often the library's share of the global limit is renewed.
inline constexpr std::chrono::seconds kShareEvery{1};

// The library's download rate under the global limit, given the bytes the other
// engines took of it in the last second and whether any of them used it or waits on
// it (contested). Uncontested: the whole limit. Contested: what they left less an
// eighth of the limit kept free for them to grow into, and at least half, so that
// both sides settle on their fair shares and neither starves. 0 (none) when there is
// no limit. What the library moves is charged to the limiter, so the others wait
// for it and the total stays within the limit.
std::int64_t Share(std::int64_t limit, std::int64_t others, bool contested);

struct Options {
  std::string Dir{};  // the engine folder
  // 0: 51735; below 0: a free port the system picks.
  int Port = 0;
  std::shared_ptr<engine::Limiter> Limiter{};
  std::string UserAgent{};
  httpdl::ProxyFunc Proxy{};
  // How long a completed torrent seeds, asked at each completion; absent: no seeding.
  std::function<std::chrono::nanoseconds()> SeedTime{};
  bool NoDHT = false;
  bool NoTrackers = false;
  bool NoPublicTrackers = false;
  // Listens on 127.0.0.1 only and leaves port forwarding and local discovery off, so
  // that nothing leaves the machine (tests).
  bool LoopbackOnly = false;
  base::Clock* Clock = nullptr;  // the real clock when null
};

class Engine : public engine::Engine, public engine::Forgetter {
 public:
  // Fails with "bt.port" when the client cannot listen.
  static base::Result<std::unique_ptr<Engine>> New(Options opts);
  ~Engine() override;

  std::string Name() const override { return "bt"; }
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job& job) override;
  void Forget(const model::Resource& resource) override;
  bool Seeding(const model::Resource& resource) const;
  // The port the client listens on.
  int Port() const;
  // The download rate the client has been given, bytes per second; 0: none.
  std::int64_t DownloadRate() const;
  // Saves the DHT's nodes, drops every torrent and closes the piece record.
  base::Error Close();

  struct Impl;

 private:
  explicit Engine(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace wendloft::bt
