/*
 * Runs one torrent download on a thread of its own. run() starts loop(), which wakes every second
 * or on an event, lays out the files once the metadata is there, samples the figures, and ends on
 * completion, refusal or the end of the context, then hands the torrent on for seeding or drops
 * it. Callers on other threads use Progress, SelectFiles, Checkpoint and Wait, which share the
 * state and figures with the loop under mu_. When useful bytes stop coming, the loop asks the
 * shaker, a libtorrent plugin, to close the connections and start again.
 */
#include <utility>

#include <algorithm>
#include <cmath>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "base/path.h"
#include "engine/bt/session.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/kind.h"

namespace wendloft::bt {

// Squeezes the piece states into at most kMaxPieceCells cells. Cell j covers the states from n*j/c
// up to n*(j+1)/c, so the cells join without gaps: 10 states in 4 cells would give 0-1, 2-4, 5-6
// and 7-9. No states give no cells.
model::Pieces pieceCells(const std::vector<model::Piece>& states) {
  model::Pieces out;
  const std::size_t n = states.size();
  if (n == 0) return out;
  const std::size_t c = std::min<std::size_t>(n, kMaxPieceCells);
  out.cells.resize(c);
  for (std::size_t j = 0; j < c; ++j) {
    std::size_t from = n * j / c;
    std::size_t to = std::max(n * (j + 1) / c, from + 1);
    bool active = false, missing = false;
    for (std::size_t i = from; i < to && i < n; ++i) {
      active = active || states[i] == model::kPieceActive;
      missing = missing || states[i] == model::kPieceMissing;
    }
    // One active piece makes the cell active, else one missing piece makes it missing; a cell
    // shows as had only when its whole range is.
    out.cells[j] = active ? model::kPieceActive : missing ? model::kPieceMissing : model::kPieceHave;
  }
  return out;
}

// Remembers the handle so that tick() can close the connection later. Returning null tells
// libtorrent that no plugin is wanted for this peer.
std::shared_ptr<lt::peer_plugin> shaker::new_connection(lt::peer_connection_handle const& p) {
  peers_.push_back(p);
  return nullptr;
}

// Handles whose connection is gone are dropped on each tick, so the list doesn't grow with every
// peer ever met. The exchange takes the request and clears it in one step, so one request is
// served once. The old connections are closed before the direct peers are connected again.
void shaker::tick() {
  std::erase_if(peers_, [](const lt::peer_connection_handle& p) { return p.native_handle() == nullptr; });
  if (!pending_.exchange(false)) return;
  for (auto& p : peers_) {
    if (!p.is_disconnecting()) p.disconnect(lt::errors::timed_out_inactivity, lt::operation_t::bittorrent);
  }
  peers_.clear();
  for (const auto& d : direct_) t_.connect_peer(d, lt::peer_info::resume_data);
  shaken_.fetch_add(1);
}

transfer::transfer(std::shared_ptr<Engine::Impl> e, lt::torrent_handle t, std::string url, int port,
                   std::vector<lt::tcp::endpoint> direct, state st, std::shared_ptr<filestore::Store> store,
                   std::shared_ptr<shaker> shake)
    : e_(std::move(e)), t_(std::move(t)), url_(std::move(url)), port_(port), direct_(std::move(direct)),
      store_(std::move(store)), shake_(std::move(shake)), st_(std::move(st)) {
  // A store passed in means the file layout is already known, so layout() has nothing left to do.
  laid_out_ = store_ != nullptr;
  // -1 stands for a size not yet known, until a sample has the metadata.
  progress_.Size = -1;
}

// The thread's lambda holds a shared_ptr to this object, so the last reference may be released on
// that very thread. A thread can't join itself, hence the detach in that case; from another thread
// the join waits for the loop to end.
transfer::~transfer() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  else if (thread_.joinable()) thread_.detach();
}

// Gives the layout indexes of the files that are not padding. The position in this result is the
// number used in a selection: for the files a, pad, b it is {0, 2}, so selecting 1 means b.
std::vector<int> transfer::visible() const {
  // Names and sizes come from our own reading of the info dictionary: the library
  // changes its torrent_info in place (renames) while we read.
  std::vector<int> out;
  std::shared_ptr<filestore::Store> store;
  {
    std::lock_guard lock(mu_);
    store = store_;
  }
  if (!store) return out;
  const auto& files = store->Files().Files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].Pad) out.push_back(static_cast<int>(i));
  }
  return out;
}

// Null until the layout is done, which is how the other methods tell that there are no files yet.
// The pointer leads into the store and is used after the lock is released; it stays good because
// layout() sets the store once and then returns early.
const filestore::Layout* transfer::files() const {
  std::lock_guard lock(mu_);
  return laid_out_ && store_ ? &store_->Files() : nullptr;
}

// Turns the metadata into a store and sets laid_out_ last, after the renames have been asked for,
// so files() gives nothing before that. Returns false without refusing when the metadata isn't
// there or libtorrent throws.
bool transfer::layout() {
  if (laid_out_) return true;
  try {
    auto ti = t_.torrent_file();
    if (!ti) return false;
    auto sec = ti->info_section();
    auto parsed = filestore::ParseInfo(std::string_view(sec.data(), sec.size()));
    if (!parsed) {
      refuse(model::Errorf(model::code::kBTBadTorrent, {}, parsed.error()));
      return false;
    }
    std::string hash = ti->info_hashes().get_best().to_string();
    auto store = e_->storeOf(st_.Dir, hash, *parsed);
    if (auto err = store->Open()) {
      // An error that already carries a code keeps it; the others are wrapped as a bad torrent.
      refuse(model::CodeOf(err).empty() ? model::Errorf(model::code::kBTBadTorrent, {}, err) : err);
      return false;
    }
    // The library writes where the checks looked.
    auto rels = store->RelativePaths();
    const auto& files = store->Files().Files;
    for (std::size_t i = 0; i < files.size() && i < rels.size(); ++i) {
      if (!files[i].Pad) t_.rename_file(lt::file_index_t(static_cast<int>(i)), rels[i]);
    }
    std::lock_guard lock(mu_);
    store_ = store;
    laid_out_ = true;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Translates the selection into libtorrent's priorities. All files start as not wanted, so padding
// stays that way; with the files a, pad, b and the selection {1} just b gets the default priority.
// No selection means all visible files. A torrent that has gone is ignored and no error is
// returned.
base::Error transfer::choose() {
  std::optional<std::vector<std::int64_t>> sel;
  {
    std::lock_guard lock(mu_);
    sel = st_.Select;
  }
  try {
    const filestore::Layout* l = files();
    if (!l) return {};
    std::vector<lt::download_priority_t> prios(l->Files.size(), lt::dont_download);
    auto vis = visible();
    for (std::size_t i = 0; i < vis.size(); ++i) {
      bool want = !sel || std::find(sel->begin(), sel->end(), static_cast<std::int64_t>(i)) != sel->end();
      prios[static_cast<std::size_t>(vis[i])] = want ? lt::default_priority : lt::dont_download;
    }
    t_.prioritize_files(prios);
  } catch (const std::exception&) {
  }
  return {};
}

// True when each wanted file has its full length in checked pieces. Files of length zero count as
// done at once, and without a layout the answer is false.
bool transfer::complete() {
  try {
    const filestore::Layout* l = files();
    if (!l) return false;
    std::optional<std::vector<std::int64_t>> sel;
    {
      std::lock_guard lock(mu_);
      sel = st_.Select;
    }
    // Only pieces that passed their hash count: the blocks of a piece not yet
    // checked (or about to fail) may hold anything.
    std::vector<std::int64_t> done;
    t_.file_progress(done, lt::torrent_handle::piece_granularity);
    auto vis = visible();
    for (std::size_t i = 0; i < vis.size(); ++i) {
      bool want = !sel || std::find(sel->begin(), sel->end(), static_cast<std::int64_t>(i)) != sel->end();
      if (!want) continue;
      auto f = static_cast<std::size_t>(vis[i]);
      if (f >= done.size() || done[f] < l->Files[f].Length) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Builds the new figures in a local value and stores it under the lock at the end, so Progress
// never sees a half-filled one. The calls to libtorrent come first, outside the lock.
void transfer::sample() {
  engine::Progress p;
  auto now = e_->clock->Now();
  p.SampledAt = base::Time(now);
  std::int64_t useful = 0;
  lt::torrent_status ts;
  std::vector<lt::peer_info> peers;
  bool meta = false;
  std::optional<std::vector<std::int64_t>> sel;
  {
    std::lock_guard lock(mu_);
    sel = st_.Select;
  }
  try {
    // The piece bits are filled in only when asked for with this flag.
    ts = t_.status(lt::torrent_handle::query_pieces);
    useful = std::max<std::int64_t>(0, ts.total_payload_download - ts.total_redundant_bytes - ts.total_failed_bytes);
    t_.get_peer_info(peers);
    const filestore::Layout* l = files();
    meta = l && ts.has_metadata;
    if (meta) {
      const std::string& name = l->Name;
      p.Path = name == "-" ? st_.Dir : base::Join(st_.Dir, name);
      std::vector<std::int64_t> done;
      t_.file_progress(done, lt::torrent_handle::piece_granularity);
      auto vis = visible();
      p.Size = 0;
      // A single visible file without path parts is a plain file named by the torrent itself;
      // anything else is shown as a folder.
      bool folder = !(vis.size() == 1 && l->Files[static_cast<std::size_t>(vis[0])].Parts.empty());
      for (std::size_t i = 0; i < vis.size(); ++i) {
        const filestore::File& f = l->Files[static_cast<std::size_t>(vis[i])];
        std::string path;
        for (const auto& part : f.Parts) path += (path.empty() ? "" : "/") + part;
        if (path.empty()) path = name;
        std::int64_t d = static_cast<std::size_t>(vis[i]) < done.size() ? done[static_cast<std::size_t>(vis[i])] : 0;
        bool want = !sel || std::find(sel->begin(), sel->end(), static_cast<std::int64_t>(i)) != sel->end();
        p.Files.push_back({.Path = path, .Size = f.Length, .Done = d, .Selected = want});
        if (want) {
          p.Size += f.Length;
          p.Downloaded += std::min(d, f.Length);
        }
      }
      if (folder) p.Kind = model::FileKind("torrent");
      const int pieces = static_cast<int>(l->Pieces());
      std::vector<model::Piece> states(static_cast<std::size_t>(pieces), model::kPieceMissing);
      for (int i = 0; i < pieces && i < ts.pieces.size(); ++i) {
        if (ts.pieces.get_bit(lt::piece_index_t(i))) {
          states[static_cast<std::size_t>(i)] = model::kPieceHave;
          ++p.PiecesHave;
        }
      }
      std::vector<lt::partial_piece_info> queue;
      t_.get_download_queue(queue);
      for (const auto& q : queue) {
        auto i = static_cast<std::size_t>(static_cast<int>(q.piece_index));
        // A piece in the download queue that is already had keeps that state.
        if (i < states.size() && states[i] != model::kPieceHave) states[i] = model::kPieceActive;
      }
      p.PiecesTotal = pieces;
      p.Pieces = pieceCells(states);
    }
  } catch (const std::exception&) {
    std::lock_guard lock(mu_);
    progress_.SampledAt = p.SampledAt;
    return;  // the torrent has gone; the last figures stand
  }
  p.Connections = ts.num_peers;

  std::lock_guard lock(mu_);
  auto steady = e_->clock->Steady();
  double secs = std::chrono::duration<double>(steady - sampled_).count();
  // The first sample only sets the starting point. Samples 0.2 s or less apart keep the old speed,
  // since dividing by so short a time would make it jump.
  if (sampled_ == std::chrono::steady_clock::time_point{} || secs > 0.2) {
    if (sampled_ != std::chrono::steady_clock::time_point{}) {
      // The mean of the new rate and the last speed smooths the figure: from 0, a steady 1,000,000
      // bytes a second shows as 500,000, then 750,000, then 875,000.
      speed_ = (static_cast<std::int64_t>(static_cast<double>(useful - read_) / secs) + speed_) / 2;
    }
    read_ = useful;
    sampled_ = steady;
  }
  p.Speed = speed_;
  // The peer sources and the DNS verdict are renewed only every kSwarmEvery; the connected and
  // seeder counts below are set from each sample.
  if (!known_ || steady - *known_ > kSwarmEvery) {
    model::Swarm s;
    s.DHTNodes = e_->dhtNodes();
    s.Known = ts.list_peers + ts.num_peers;
    for (const auto& peer : peers) {
      // A peer found in several ways is counted once, by the first match in the order tracker,
      // DHT, PEX.
      if (peer.source & lt::peer_info::tracker) ++s.Trackers;
      else if (peer.source & lt::peer_info::dht) ++s.DHT;
      else if (peer.source & lt::peer_info::pex) ++s.PEX;
    }
    s.FakeIP = e_->resolver->FakeIP();
    s.Port = port_;
    swarm_ = s;
    known_ = steady;
  }
  model::Swarm s = swarm_;
  s.Connected = ts.num_peers;
  s.Seeders = ts.num_seeds;
  p.Swarm = s;
  if (!meta) p.Size = -1;
  progress_ = std::move(p);
}

// Time spent waiting for the metadata doesn't count, as moved_ is pushed forward until there are
// files. Any change of the useful bytes restarts the wait, and so does a shake, which keeps shakes
// at least kUnstickAfter apart.
void transfer::unstick() {
  auto now = e_->clock->Steady();
  try {
    if (!files()) {
      moved_ = now;
      return;
    }
    auto ts = t_.status();
    std::int64_t useful = ts.total_payload_download - ts.total_redundant_bytes - ts.total_failed_bytes;
    if (useful != moved_at_) {
      moved_at_ = useful;
      moved_ = now;
      return;
    }
    if (now - moved_ < kUnstickAfter) return;
    moved_ = now;
    // Close every connection (without a pause, which trackers would hear of) and add
    // the direct peers again, so that other peers get their turn.
    shake_->Shake();
  } catch (const std::exception&) {
  }
}

void transfer::metadataArrived() {
  {
    std::lock_guard lock(mu_);
    metadata_ = true;
  }
  cv_.notify_all();
}

// The first error is the one kept. When layout() calls this from the loop, the next wait finds
// refused_ set and ends at once.
void transfer::refuse(base::Error err) {
  {
    std::lock_guard lock(mu_);
    if (!refused_) refused_ = std::move(err);
  }
  cv_.notify_all();
}

// The object must be owned by a shared_ptr, as the thread takes a share of it. The first sample is
// taken before the thread starts, so Progress has figures from the beginning.
void transfer::run(const base::Context& ctx) {
  moved_ = e_->clock->Steady();
  sample();
  try {
    if (t_.torrent_file()) metadataArrived();  // known from the start
  } catch (const std::exception&) {
  }
  auto self = shared_from_this();
  thread_ = std::jthread([self, ctx] { self->loop(ctx); });
}

void transfer::loop(const base::Context& ctx) {
  // The lock is taken and released with nothing inside so that the notify can't fall between the
  // loop's check of ctx and its going to sleep, where it would be lost.
  auto wake = base::AfterFunc(ctx, [this] {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
  bool listening = true;
  base::Error result;
  bool completed = false;
  while (true) {
    base::Timer tick = e_->clock->AfterFunc(std::chrono::seconds(1), [this] {
      {
        std::lock_guard lock(mu_);
        tick_ = true;
      }
      cv_.notify_all();
    });
    bool got_tick = false, got_meta = false;
    base::Error refused;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return tick_ || (listening && metadata_) || refused_ || ctx.Err(); });
      got_tick = tick_;
      tick_ = false;
      got_meta = listening && metadata_;
      refused = refused_;
    }
    tick.Stop();
    if (ctx.Err() || refused) {
      // When both have happened, the end of the context wins over the refusal.
      result = ctx.Err() ? ctx.Cause() : refused;
      break;
    }
    if (got_meta) {
      // metadata_ stays true, so without this the wait would return at once each time and the
      // layout would be tried again.
      listening = false;
      if (layout()) {
        (void)choose();
        keepMetaInfo();  // the torrent may be gone by the time a checkpoint is asked for
      }
      sample();
      continue;
    }
    if (got_tick) {
      sample();
      if (complete()) {
        completed = true;
        break;
      }
      unstick();
    }
  }
  // The callback uses this object by a plain pointer, so it must be finished before the loop lets
  // go of it.
  wake.StopAndWait();
  // The last figures are taken before the torrent is handed on or dropped.
  sample();
  {
    std::lock_guard lock(e_->mu);
    std::string hash;
    try {
      hash = t_.info_hashes().get_best().to_string();
    } catch (const std::exception&) {
    }
    auto it = e_->running.find(hash);
    // Another transfer may have been registered under the same hash meanwhile, so the entry goes
    // only if it is still this one.
    if (it != e_->running.end() && it->second.lock().get() == this) e_->running.erase(it);
  }
  if (completed) {
    e_->seed(url_, t_);
  } else {
    e_->drop(t_);
    std::lock_guard lock(mu_);
    err_ = result;
  }
  // Set last, so that whoever returns from Wait finds err_ already in place.
  done_.Set();
}

engine::Progress transfer::Progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

// Builds the metainfo once and keeps it in the state; later calls return at the first check.
// Without metadata, or when libtorrent throws, the state stays as it was.
void transfer::keepMetaInfo() {
  {
    std::lock_guard lock(mu_);
    if (!st_.MetaInfo.empty()) return;
  }
  try {
    auto ti = t_.torrent_file();
    if (!ti) return;
    lt::create_torrent ct(*ti);
    std::vector<char> buf = ct.generate_buf();
    std::lock_guard lock(mu_);
    st_.MetaInfo.assign(buf.begin(), buf.end());
  } catch (const std::exception&) {
  }
}

base::Result<std::string> transfer::Checkpoint() {
  keepMetaInfo();
  std::lock_guard lock(mu_);
  return encodeState(st_);
}

base::Error transfer::Wait() {
  done_.Wait();
  std::lock_guard lock(mu_);
  return err_;
}

// The indexes are positions among the visible files, and no value selects all of them. Before the
// layout is known the choice is only stored, and the loop applies it through choose() once the
// metadata has arrived.
base::Error transfer::SelectFiles(const std::optional<std::vector<int>>& indexes) {
  {
    std::lock_guard lock(mu_);
    if (indexes) st_.Select = std::vector<std::int64_t>(indexes->begin(), indexes->end());
    else st_.Select.reset();
  }
  if (files()) (void)choose();
  return {};
}

}  // namespace wendloft::bt
