// A torrent seeded on loopback and an HTTP download from a loopback server, run
// together under one global limit; prints what each moved every second and the
// total rate over the run. The aim: the total stays within the limit (under
// 4.4 MiB/s for a 4 MiB/s limit over 20 s).
//
//   bt_limit_bench [--limit BYTES] [--seconds N] [--dir DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/file.h"
#include "engine/bt/engine.h"
#include "engine/httpdl/client.h"
#include "engine/httpdl/transfer.h"
#include "engine/limiter.h"
#include "testing/body.h"
#include "testing/http_server.h"

using namespace wendloft;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// At the default 4 MiB/s for 20 s both downloads together move about 80 MiB, well short of one
// file.
constexpr std::int64_t kFileSize = 256 * kMiB;  // more than either can fetch in the run

// Writes a file of pseudo-random bytes.
void WriteRandom(const fs::path& p, std::int64_t size) {
  // The fixed seed gives the same file contents on each run.
  std::mt19937_64 rng(7);
  std::ofstream f(p, std::ios::binary);
  // 131,072 words of 8 bytes make a 1 MiB block. The last write is cut to what remains, so the
  // file gets exactly the asked size even if that is no multiple of the block.
  std::vector<std::uint64_t> block(1 << 17);
  for (std::int64_t done = 0; done < size;) {
    for (auto& w : block) w = rng();
    auto n = std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size() * 8));
    f.write(reinterpret_cast<const char*>(block.data()), n);
    done += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t limit = 4 * kMiB;
  int seconds = 20;
  fs::path dir;
  // Flags are read in pairs with their values; an unknown flag is skipped together with its value,
  // and a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--limit") limit = std::atoll(argv[i + 1]);
    else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--dir") dir = argv[i + 1];
  }
  // Only a temporary folder made here is removed at the end; one given with --dir stays.
  bool own_dir = dir.empty();
  if (own_dir) dir = fs::temp_directory_path() / ("bt-limit-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "seed");

  // The seeder: a libtorrent session of its own, unlimited.
  WriteRandom(dir / "seed" / "big.bin", kFileSize);
  lt::file_storage fs_;
  lt::add_files(fs_, (dir / "seed" / "big.bin").string());
  // Pieces of 1 MiB, so the 256 MiB file has 256 of them.
  lt::create_torrent ct(fs_, 1 << 20);
  // Takes the folder that holds big.bin, not the file, because the torrent stores paths relative
  // to it. The file must be fully written by now, since its bytes are read and hashed here.
  lt::set_piece_hashes(ct, (dir / "seed").string());
  auto buf = ct.generate_buf();
  const std::string torrent(buf.begin(), buf.end());
  const std::string torrent_path = (dir / "big.torrent").string();
  (void)base::WriteFile(torrent_path, torrent, 0644);
  lt::settings_pack sp;
  // Port 0 lets the system pick a free port. With DHT, local discovery and port mapping off, the
  // seeder does not go looking for peers; the connection is made by hand further down.
  sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  sp.set_bool(lt::settings_pack::enable_dht, false);
  sp.set_bool(lt::settings_pack::enable_lsd, false);
  sp.set_bool(lt::settings_pack::enable_upnp, false);
  sp.set_bool(lt::settings_pack::enable_natpmp, false);
  lt::session seeder{lt::session_params(std::move(sp))};
  lt::add_torrent_params atp;
  atp.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())),
                                              lt::from_span);
  atp.save_path = (dir / "seed").string();
  // Seed mode has libtorrent take the data as complete instead of checking all 256 MiB before it
  // starts to upload.
  atp.flags |= lt::torrent_flags::seed_mode;
  // Without these two flags the torrent starts at once and is not left to libtorrent's queueing to
  // pause or resume.
  atp.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
  lt::torrent_handle seed = seeder.add_torrent(atp);

  // The HTTP server.
  testing::HttpServer srv;
  if (auto err = srv.Start()) {
    std::fprintf(stderr, "server: %s\n", err.Text().c_str());
    return 1;
  }
  srv.Serve("/big.bin", testing::Resource{.body = testing::Body::Generated(9, kFileSize)});

  // One limiter object is handed to both engines. This sharing is what the benchmark tests: with a
  // limiter each, the two could together reach twice the limit.
  auto global = engine::NewLimiter(limit);
  bt::Options bo;
  bo.Dir = (dir / "engine").string();
  bo.Port = -1;
  bo.Limiter = global;
  bo.NoDHT = bo.NoTrackers = bo.NoPublicTrackers = bo.LoopbackOnly = true;
  auto bt = bt::Engine::New(bo);
  if (!bt) {
    std::fprintf(stderr, "bt: %s\n", bt.error().Text().c_str());
    return 1;
  }
  httpdl::Options ho;
  ho.Limiter = global;
  // Answers "no proxy" for every URL.
  ho.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
  auto http = httpdl::New(ho);

  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  engine::Job job;
  job.TaskID = "bench";
  // The job's URL is the path of the torrent file written above, not a web address.
  job.Resource.URL = torrent_path;
  job.Resource.Protocol = "bt";
  job.Dir = (dir / "bt-out").string();
  auto torrent_run = (*bt)->Start(ctx, job);
  if (!torrent_run) {
    std::fprintf(stderr, "torrent: %s\n", torrent_run.error().Text().c_str());
    return 1;
  }
  // Polls for at most 2 s (200 times 10 ms) until the seeder has a listening port, then goes on
  // either way.
  for (int i = 0; i < 200 && seeder.listen_port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The seeder dials the engine, so it is the engine's port that is needed here.
  seed.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>((*bt)->Port())));
  auto http_run = http->Start(ctx, httpdl::Request{.URL = srv.URL("/big.bin"), .Path = (dir / "http.bin").string(),
                                                   .Connections = 4});
  if (!http_run) {
    std::fprintf(stderr, "http: %s\n", http_run.error().Text().c_str());
    return 1;
  }

  // The first second brings both up; the run is measured from then on.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto start = std::chrono::steady_clock::now();
  // Baselines for the totals: bytes moved during the warm-up second are subtracted and do not
  // count towards the rate.
  const std::int64_t bt0 = (*torrent_run)->Progress().Downloaded, http0 = (*http_run)->Snapshot().Downloaded;
  std::int64_t bt_last = bt0, http_last = http0;
  std::printf("limit %.2f MiB/s, %d s\n  s   bt MiB/s  http MiB/s  total MiB/s  bt given MiB/s\n",
              static_cast<double>(limit) / kMiB, seconds);
  for (int s = 1; s <= seconds; ++s) {
    // Sleeps until a point counted from the start, so the time spent printing does not add up over
    // the run.
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    std::int64_t b = (*torrent_run)->Progress().Downloaded, h = (*http_run)->Snapshot().Downloaded;
    // Each row covers about one second, so the bytes gained since the last row, divided by 1 MiB,
    // read directly as MiB/s.
    std::printf("%3d  %9.2f  %10.2f  %11.2f  %14.2f\n", s, static_cast<double>(b - bt_last) / kMiB,
                static_cast<double>(h - http_last) / kMiB, static_cast<double>(b - bt_last + h - http_last) / kMiB,
                static_cast<double>((*bt)->DownloadRate()) / kMiB);
    bt_last = b;
    http_last = h;
  }
  // The measured time, not the asked seconds, divides the total, as the last wake-up can come a
  // little late.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double total = static_cast<double>(bt_last - bt0 + http_last - http0);
  std::printf("total %.2f MiB in %.2f s: %.3f MiB/s (bt %.2f MiB, http %.2f MiB)\n", total / kMiB, secs,
              total / kMiB / secs, static_cast<double>(bt_last - bt0) / kMiB, static_cast<double>(http_last - http0) / kMiB);

  // Both downloads were started on this context, so one cancel stops them. The waits then let each
  // finish before its engine or server is closed, and their errors are dropped because the cancel
  // is expected.
  cancel(base::New("bench over"));
  (void)(*torrent_run)->Wait();
  (void)(*http_run)->Wait();
  (void)(*bt)->Close();
  srv.Close();
  if (own_dir) fs::remove_all(dir);
  // Allows 10% over the limit: 4 MiB/s passes below 4.4 MiB/s. Exit code 2 means the limit was
  // exceeded, 1 that the setup failed.
  return total / secs < static_cast<double>(limit) * 1.1 ? 0 : 2;
}
