/*
 * Runs BitTorrent transfers on one libtorrent session. New settles the listening port and then
 * starts the background threads; Start turns a job into a torrent, a file store and a transfer;
 * the alert pump records finished pieces in the stores and shares the download limit with the
 * other engines. After a transfer, seed keeps the torrent until a timer, Forget or a new Start
 * takes it. The maps and the closed flag are guarded by mu, while smu is held shared in drop,
 * dhtNodes and DownloadRate because Close destroys the session under its exclusive lock.
 */
#include <utility>

#include "engine/bt/engine.h"

#include <sys/stat.h>

#include <algorithm>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/peer_class_type_filter.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <openssl/evp.h>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/path.h"
#include "engine/bt/session.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

template <>
struct wendloft::base::JsonFields<wendloft::bt::state> {
  static constexpr std::string_view kName = "state";
  static auto Fields() {
    using wendloft::bt::state;
    // These keys are the saved format: after renaming one, states already stored no longer fill
    // that field.
    return std::tuple(Field("infohash", &state::InfoHash), Field("magnet", &state::Magnet, Omit::kEmpty),
                      Field("metainfo", &state::MetaInfo, Omit::kEmpty), Field("dir", &state::Dir),
                      Field("select", &state::Select, Omit::kEmpty));
  }
};

namespace wendloft::bt {
namespace {

// Four characters for each started group of three bytes, so 5 bytes give 8. EVP_EncodeBlock also
// writes a closing NUL, which falls on the string's own terminator.
std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so these are cut off by hand: "TQ=="
// yields 3, less 2 for the padding, which leaves the single byte "M".
std::optional<std::string> Unbase64(std::string_view in) {
  if (in.size() % 4) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = in.ends_with("==") ? 2 : in.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

base::Error BadTorrent(base::Error cause) { return model::Errorf(model::code::kBTBadTorrent, {}, std::move(cause)); }

// Keeps an error that already has a telling code, such as an HTTP status, and turns one with no
// code or only the internal one into a bad torrent.
base::Error Coded(base::Error err) {
  if (!model::CodeOf(err).empty() && model::CodeOf(err) != model::code::kInternal) return err;
  return BadTorrent(std::move(err));
}

// Twenty raw bytes, not hex, used as the key of both stores and running. When a torrent has a v2
// hash, get_best takes that one, cut to 20 bytes, so each lookup must go through here to agree on
// the key.
std::string HashOf(const lt::info_hash_t& ih) {
  lt::sha1_hash h = ih.get_best();
  return std::string(h.data(), h.size());
}

}  // namespace

// Works on a copy because the metainfo is raw bytes, which JSON text can't carry, and the caller's
// state must keep them raw.
std::string encodeState(const state& s) {
  state copy = s;
  copy.MetaInfo = Base64(s.MetaInfo);
  return base::DumpJSON(base::EncodeJSON(copy));
}

state decodeState(std::string_view json) {
  state s;
  if (json.empty()) return s;
  (void)base::DecodeJSONText(json, s);  // a damaged state counts as (partly) absent
  // Metainfo that doesn't decode is dropped rather than kept as text, so Start goes back to the
  // magnet link or loads the torrent again.
  if (auto raw = Unbase64(s.MetaInfo)) s.MetaInfo = std::move(*raw);
  else s.MetaInfo.clear();
  return s;
}

// Builds everything in Impl first and starts the threads last, since they read its options,
// resolver, trackers and session. Failing to make the directory, open the piece database or listen
// on IPv4 fails the whole call.
base::Result<std::unique_ptr<Engine>> Engine::New(Options opts) {
  if (auto err = base::MakeDirs(opts.Dir, 0700)) return base::Fail(err);
  auto impl = std::make_shared<Impl>();
  impl->clock = opts.Clock ? opts.Clock : &base::RealClock();
  auto pc = filestore::PieceCompletion::Open(base::Join(opts.Dir, "pieces.db"));
  if (!pc) return base::Fail(base::Errorf("bt: pieces done: %w", pc.error()));
  impl->pc = *pc;

  httpdl::Options ho;
  ho.UserAgent = opts.UserAgent;
  ho.Proxy = opts.Proxy;
  ho.Backoff = {.Base = std::chrono::seconds(1), .Max = std::chrono::seconds(1), .Attempts = 1};
  ho.Clock = impl->clock;
  impl->http = httpdl::New(ho);
  impl->resolver = std::make_unique<Resolver>(impl->http, *impl->clock);
  impl->trackers = std::make_unique<Trackers>(base::Join(opts.Dir, kTrackersFile), impl->http, *impl->clock);

  // Zero means the default port, and a negative number becomes 0, which lets the system pick a
  // free one.
  int port = opts.Port == 0 ? kDefaultPort : opts.Port < 0 ? 0 : opts.Port;
  lt::settings_pack pack;
  auto interfaces = [loopback = opts.LoopbackOnly](int p) {
    std::string ifaces = (loopback ? "127.0.0.1:" : "0.0.0.0:") + std::to_string(p);
    if (!loopback) ifaces += ",[::]:" + std::to_string(p);
    return ifaces;
  };
  pack.set_str(lt::settings_pack::listen_interfaces, interfaces(port));
  pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                   lt::alert_category::storage | lt::alert_category::piece_progress);
  pack.set_bool(lt::settings_pack::enable_dht, !opts.NoDHT);
  pack.set_bool(lt::settings_pack::enable_upnp, !opts.LoopbackOnly);
  pack.set_bool(lt::settings_pack::enable_natpmp, !opts.LoopbackOnly);
  pack.set_bool(lt::settings_pack::enable_lsd, !opts.LoopbackOnly);
  // Every peer on loopback has the same address: told apart by port, so that a banned one
  // does not shut out the others.
  if (opts.LoopbackOnly) pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // A magnet link's torrent wants no file until its files are chosen, which the library
  // takes for finished: it would close its connections to seeds and tell every peer it
  // only uploads, which makes seeds close theirs. Neither is done.
  pack.set_bool(lt::settings_pack::close_redundant_connections, false);
  pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
  // With both of these the library doesn't move to another port by itself. A taken port is
  // reported as a failure, and the retry below decides what happens and logs it.
  pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
  pack.set_int(lt::settings_pack::max_retry_port_bind, 0);
  pack.set_str(lt::settings_pack::peer_fingerprint, std::string(kPeerIDPrefix));
  pack.set_str(lt::settings_pack::handshake_client_version, std::string(kClientName));
  pack.set_str(lt::settings_pack::user_agent, opts.UserAgent.empty() ? std::string(kClientName) : opts.UserAgent);
  lt::session_params params(std::move(pack));
  if (!opts.NoDHT) {
    for (const auto& n : ReadDHTNodes(base::Join(opts.Dir, kDHTNodesFile))) {
      lt::error_code ec;
      auto addr = lt::make_address(n.Address, ec);
      if (!ec) params.dht_state.nodes.emplace_back(addr, n.Port);
    }
  }
  impl->ses = std::make_unique<lt::session>(std::move(params));
  if (opts.LoopbackOnly) {
    // Loopback peers sit in an unlimited class of their own; put them under the limits.
    lt::ip_filter f;
    // The value is a bit mask of peer classes, so this puts every IPv4 peer into the global class
    // alone.
    f.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1 << lt::session::global_peer_class_id);
    impl->ses->set_peer_class_filter(f);
  }

  // Wait for the listening outcome before anything else uses the client. The IPv4
  // socket must listen; IPv6 may be missing on the machine.
  auto outcome = [&]() -> base::Error {
    std::optional<bool> v4, v6;
    base::Error err;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(v4 && (v6 || opts.LoopbackOnly)) && std::chrono::steady_clock::now() < until) {
      impl->ses->wait_for_alert(std::chrono::milliseconds(100));
      std::vector<lt::alert*> alerts;
      impl->ses->pop_alerts(&alerts);
      for (lt::alert* a : alerts) {
        if (auto* ok = lt::alert_cast<lt::listen_succeeded_alert>(a); ok && ok->socket_type == lt::socket_type_t::tcp) {
          (ok->address.is_v4() ? v4 : v6) = true;
        } else if (auto* bad = lt::alert_cast<lt::listen_failed_alert>(a);
                   bad && bad->socket_type == lt::socket_type_t::tcp) {
          (bad->address.is_v4() ? v4 : v6) = false;
          if (bad->address.is_v4() || !err) err = base::New(bad->message());
        }
      }
    }
    if (v4.value_or(false) && impl->ses->listen_port() != 0) return {};
    return err ? err : base::New("bt: not listening");
  };
  base::Error listen_err = outcome();
  // With port 0 the system has already been asked for any free port, so a second try would ask for
  // the same thing.
  if (listen_err && port != 0) {
    // The port is taken (by another program, most likely): any free one serves, and
    // the setting stays as it is.
    lt::settings_pack retry;
    retry.set_str(lt::settings_pack::listen_interfaces, interfaces(0));
    impl->ses->apply_settings(std::move(retry));
    if (!outcome()) {
      logx::Warn("BitTorrent port taken; listening on another",
                 {{"asked", port}, {"port", impl->ses->listen_port()}, logx::Err(listen_err)});
      listen_err = {};
    }
  }
  if (listen_err) {
    impl->ses.reset();
    (void)impl->pc->Close();
    return base::Fail(model::Errorf(model::code::kBTPort, {{"Port", port}}, listen_err));
  }
  impl->port = impl->ses->listen_port();
  impl->opts = std::move(opts);

  auto [bg, cancel] = base::WithCancelCause(base::Background());
  impl->bg = bg;
  impl->cancel = cancel;
  std::weak_ptr<Impl> weak = impl;
  if (!impl->opts.NoPublicTrackers) {
    impl->refresher = std::jthread([weak, bg = impl->bg] {
      if (auto e = weak.lock()) e->trackers->Refresh(bg);
    });
  }
  if (!impl->opts.NoDHT) {
    // Finding the starting nodes may need the network, so it runs beside New, which returns
    // without waiting for it. The list is applied only if the context wasn't cancelled meanwhile.
    impl->bootstrapper = std::jthread([weak, bg = impl->bg] {
      auto e = weak.lock();
      if (!e) return;
      auto nodes = StartingNodes(bg, *e->resolver, base::Join(e->opts.Dir, kDHTNodesFile));
      std::string list;
      for (const auto& n : nodes) list += (list.empty() ? "" : ",") + n;
      lt::settings_pack p;
      p.set_str(lt::settings_pack::dht_bootstrap_nodes, list);
      if (!bg.Err()) e->ses->apply_settings(std::move(p));
    });
  }
  // A raw pointer is enough here: the engine's destructor calls Close, which joins this thread
  // while impl_ still owns the Impl.
  impl->alerts = std::jthread([raw = impl.get()](std::stop_token stop) { raw->pumpAlerts(stop); });
  return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

Engine::Engine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::~Engine() { (void)Close(); }

int Engine::Port() const { return impl_->port; }

std::int64_t Engine::DownloadRate() const {
  std::shared_lock lock(impl_->smu);
  if (!impl_->ses) return 0;
  return impl_->ses->get_settings().get_int(lt::settings_pack::download_rate_limit);
}

// The rate the library may use, with 0 for no limit. When others compete, it gets the limit less
// their traffic and less an eighth kept free, but at least half. With a limit of 800, others at
// 100 leave 600, while others at 700 would leave nothing, so the result is 400.
std::int64_t Share(std::int64_t limit, std::int64_t others, bool contested) {
  if (limit <= 0) return 0;
  if (!contested) return limit;
  return std::max(limit - std::max<std::int64_t>(others, 0) - limit / 8, (limit + 1) / 2);
}

// The single reader of the session's alerts once New has returned. Each pass waits at most 100 ms,
// which also bounds how long a stop request goes unnoticed. Sharing the limit is skipped when
// there is no limiter or the library doesn't know the metric.
void Engine::Impl::pumpAlerts(std::stop_token stop) {
  // No real rate is -1, so the first call of limit gets through. After that an unchanged rate
  // doesn't disturb the session.
  std::int64_t applied = -1;
  auto next_share = clock->Steady();
  std::int64_t passed = opts.Limiter ? opts.Limiter->Passed() : 0;
  const int received_idx = lt::find_metric_idx("net.recv_payload_bytes");
  std::int64_t received = 0;
  auto limit = [&](std::int64_t rate) {
    if (rate == applied) return;
    applied = rate;
    lt::settings_pack p;
    p.set_int(lt::settings_pack::download_rate_limit, static_cast<int>(std::min<std::int64_t>(rate, INT32_MAX)));
    ses->apply_settings(std::move(p));
  };
  // Set before the first statistics arrive, or the library would start out with no limit at all.
  if (opts.Limiter) limit(Share(opts.Limiter->Limit(), 0, false));
  while (!stop.stop_requested()) {
    ses->wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert*> alerts;
    // The library owns the alerts and frees them at the next pop_alerts, so each must be dealt
    // with within this pass.
    ses->pop_alerts(&alerts);
    for (lt::alert* a : alerts) {
      if (auto* p = lt::alert_cast<lt::piece_finished_alert>(a)) {
        if (auto s = storeFor(HashOf(p->handle.info_hashes()))) (void)s->MarkComplete(static_cast<int>(p->piece_index));
      } else if (auto* h = lt::alert_cast<lt::hash_failed_alert>(a)) {
        if (auto s = storeFor(HashOf(h->handle.info_hashes()))) (void)s->MarkNotComplete(static_cast<int>(h->piece_index));
      } else if (auto* m = lt::alert_cast<lt::metadata_received_alert>(a)) {
        std::shared_ptr<transfer> t;
        {
          std::lock_guard lock(mu);
          auto it = running.find(HashOf(m->handle.info_hashes()));
          if (it != running.end()) t = it->second.lock();
        }
        // Called after mu is released, on a strong pointer taken under it: the transfer stays
        // alive for the call, and the call doesn't hold up other users of the maps.
        if (t) t->metadataArrived();
      } else if (auto* st = lt::alert_cast<lt::session_stats_alert>(a); st && opts.Limiter && received_idx >= 0) {
        // Payload shares the node's global limit. Each second what the library moved
        // is charged to the limiter (the other engines wait on it, so they make up
        // for it), and the library's rate is set from what they took in the second
        // before.
        const std::int64_t got = st->counters()[received_idx];
        const std::int64_t others = opts.Limiter->Passed() - passed;
        const bool contested = others > 0 || opts.Limiter->Waiting() > 0;
        opts.Limiter->Charge(got - received);
        received = got;
        // Read again after the charge, so that the bytes charged here aren't taken for the other
        // engines' traffic next time.
        passed = opts.Limiter->Passed();
        limit(Share(opts.Limiter->Limit(), others, contested));
      }
    }
    if (opts.Limiter && clock->Steady() >= next_share) {
      next_share = clock->Steady() + kShareEvery;
      ses->post_session_stats();
    }
  }
}

std::shared_ptr<filestore::Store> Engine::Impl::storeFor(const std::string& hash) const {
  std::lock_guard lock(mu);
  auto it = stores.find(hash);
  return it == stores.end() ? nullptr : it->second;
}

// Gives one open store per hash. Lookup and insertion share one lock, so two callers can't each
// make a store for the same torrent. While an open store exists, dir and layout are ignored; a
// closed one is replaced.
std::shared_ptr<filestore::Store> Engine::Impl::storeOf(const std::string& dir, const std::string& hash,
                                                        const filestore::Layout& layout) {
  std::lock_guard lock(mu);
  auto it = stores.find(hash);
  if (it != stores.end() && !it->second->Closed()) return it->second;
  auto s = std::make_shared<filestore::Store>(dir, pc, hash, layout);
  stores[hash] = s;
  return s;
}

// Asks the library which pieces it holds and marks them in the store, to catch those whose alerts
// were not read. The query flag is needed to have the piece bits filled in. A handle that has
// become invalid throws, and then there is nothing to record.
void Engine::Impl::recordPieces(const lt::torrent_handle& t) {
  try {
    auto st = t.status(lt::torrent_handle::query_pieces);
    auto s = storeFor(HashOf(t.info_hashes()));
    if (!s) return;
    for (int i = 0; i < st.pieces.size(); ++i) {
      if (st.pieces.get_bit(lt::piece_index_t(i))) (void)s->MarkComplete(i);
    }
  } catch (const std::exception&) {
  }
}

// Takes a torrent out of the session and closes its store. The pieces are recorded before the
// removal, while the handle can still be asked. Here mu is taken inside smu, so no code may wait
// for smu while it holds mu, or the two could block each other.
void Engine::Impl::drop(const lt::torrent_handle& t) {
  std::string hash;
  {
    std::shared_lock lock(smu);
    if (!ses || !t.is_valid()) return;
    try {
      hash = HashOf(t.info_hashes());
      recordPieces(t);  // alerts not yet read must not lose a piece
      ses->remove_torrent(t);
    } catch (const std::exception&) {
      return;  // already gone
    }
  }
  std::shared_ptr<filestore::Store> s;
  {
    std::lock_guard lock(mu);
    auto it = stores.find(hash);
    if (it != stores.end()) {
      s = std::move(it->second);
      stores.erase(it);
    }
  }
  // Closed only after the torrent has been removed and the map no longer offers the store, and
  // without holding mu.
  if (s) s->Close();
}

// Keeps a finished torrent for the configured time, or drops it at once when that is zero or
// unset. The entry is stored under the task's URL, where Start, Forget and Seeding look for it.
void Engine::Impl::seed(const std::string& url, const lt::torrent_handle& t) {
  std::chrono::nanoseconds d = opts.SeedTime ? opts.SeedTime() : std::chrono::nanoseconds(0);
  if (d < std::chrono::nanoseconds(1)) {
    drop(t);
    return;
  }
  std::uint64_t id;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    id = ++next_seed;
    seeding[url] = {t, id};
  }
  std::weak_ptr<Impl> weak = weak_from_this();
  base::Timer timer = clock->AfterFunc(d, [weak, url, id] {
    auto e = weak.lock();
    if (!e) return;
    lt::torrent_handle t;
    {
      std::lock_guard lock(e->mu);
      auto it = e->seeding.find(url);
      // Start and Forget erase the entry but leave the timer running, so the id tells whether this
      // is still the same seeding. If seeding 1 was taken over and the URL now seeds as 2, the
      // timer of 1 finds id 2 and does nothing.
      if (it == e->seeding.end() || it->second.id != id) return;
      t = it->second.t;
      e->seeding.erase(it);
    }
    e->drop(t);
  });
  std::lock_guard lock(mu);
  timers.push_back(timer);
}

std::int64_t Engine::Impl::dhtNodes() const {
  if (opts.NoDHT) return 0;
  std::shared_lock lock(smu);
  if (!ses) return 0;
  auto st = ses->session_state(lt::session::save_dht_state);
  return static_cast<std::int64_t>(st.dht_state.nodes.size() + st.dht_state.nodes6.size());
}

base::Result<std::string> Engine::Impl::loadTorrent(const base::Context& ctx, const std::string& link) {
  std::string l = link;
  if (l.starts_with("file://")) l = l.substr(7);
  if (l.starts_with("http://") || l.starts_with("https://")) {
    auto body = http->Get(ctx, l, {{"User-Agent", opts.UserAgent.empty() ? std::string(kClientName) : opts.UserAgent}},
                          "", kMaxTorrentFile, nullptr);
    if (body) return body;
    // Every status but 200 is "http.status" with the status itself.
    if (const auto* st = base::As<httpdl::StatusCause>(body.error())) {
      return base::Fail(model::Errorf(model::code::kHTTPStatus, {{"Status", st->Status}}, body.error()));
    }
    if (model::CodeOf(body.error()) == model::code::kHTTPBadRange) return base::Fail(BadTorrent(body.error()));  // too long
    return base::Fail(body.error());
  }
  // A local torrent file must be a regular file.
  struct stat st {};
  if (::stat(l.c_str(), &st) != 0) return base::Fail(BadTorrent(base::PathError("stat", l, errno)));
  // Checked before reading, since opening something like a named pipe could block for good.
  if (!S_ISREG(st.st_mode)) return base::Fail(BadTorrent(base::Errorf("bt: %q is not a file", l)));
  auto bytes = base::ReadFile(l, static_cast<std::size_t>(kMaxTorrentFile));
  if (!bytes) return base::Fail(BadTorrent(bytes.error()));
  return bytes;
}

// Resumes from the job's saved state or starts anew. A saved directory wins over the job's, so a
// resumed task stays with its files, while the job's choice of files wins over the saved one. The
// steps go from reading the torrent, through the duplicate check and the store, to the session;
// the transfer runs last.
base::Result<std::shared_ptr<engine::Transfer>> Engine::Start(const base::Context& ctx, const engine::Job& job) {
  Impl& e = *impl_;
  state st = decodeState(job.State);
  if (st.Dir.empty()) st.Dir = job.Dir;
  if (job.Resource.Select) st.Select = job.Resource.Select;  // an empty list is a choice too
  if (auto err = base::MakeDirs(st.Dir, 0755)) return base::Fail(model::Errorf(model::code::kDiskWrite, {}, err));

  const std::string& url = job.Resource.URL;
  lt::add_torrent_params magnet;
  bool have_magnet = false;
  if (job.Resource.Protocol == "magnet") {
    lt::error_code ec;
    lt::parse_magnet_uri(url, magnet, ec);
    if (ec) return base::Fail(BadTorrent(base::Errorf("bt: reading the magnet link: %s", ec.message())));
    have_magnet = true;
    st.Magnet = url;
  }
  std::shared_ptr<lt::torrent_info> ti;
  // A magnet link with saved metainfo is treated as a full torrent from here on and needn't ask
  // peers for its metadata again. Other links are loaded only if nothing is saved, and the bytes
  // then go into the state for the next resume.
  if (!st.MetaInfo.empty() || job.Resource.Protocol != "magnet") {
    std::string bytes = st.MetaInfo;
    if (bytes.empty()) {
      auto got = e.loadTorrent(ctx, url);
      if (!got) return base::Fail(Coded(got.error()));
      bytes = std::move(*got);
    }
    lt::error_code ec;
    ti = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())),
                                            ec, lt::from_span);
    if (ec) return base::Fail(BadTorrent(base::Errorf("bt: reading the torrent: %s", ec.message())));
    if (ti->num_pieces() == 0 || ti->num_files() == 0) return base::Fail(BadTorrent(base::New("bt: no info")));
    st.MetaInfo = std::move(bytes);
  }
  lt::info_hash_t ih = ti ? ti->info_hashes() : magnet.info_hashes;
  std::string hash = HashOf(ih);
  if (hash == std::string(20, '\0')) return base::Fail(BadTorrent(base::New("bt: no info hash")));
  st.InfoHash = base::Sprintf("%x", hash);

  lt::torrent_handle existing;
  {
    std::lock_guard lock(e.mu);
    if (e.closed) return base::Fail(base::New("bt: closed"));
    auto run = e.running.find(hash);
    // The map holds weak pointers, so an entry whose transfer is gone doesn't block a new run. The
    // key is the hash, so two different links to the same torrent also count as duplicates.
    if (run != e.running.end() && run->second.lock()) {
      return base::Fail(model::Errorf(model::code::kBTDuplicate, {}));
    }
    // A torrent still seeding for this task is taken over by the new run.
    if (auto it = e.seeding.find(url); it != e.seeding.end()) {
      existing = it->second.t;
      // Erased under the lock that the seed timer takes too: the timer either had the torrent
      // already or finds no entry and leaves it to this run.
      e.seeding.erase(it);
    }
  }

  std::shared_ptr<filestore::Store> store;
  if (ti) {
    auto layout = filestore::ParseInfo(std::string_view(ti->info_section().data(), ti->info_section().size()));
    if (!layout) return base::Fail(BadTorrent(layout.error()));
    store = e.storeOf(st.Dir, hash, *layout);
    if (auto err = store->Open()) {
      // The store is forgotten only if no torrent in the session goes with it; otherwise the alert
      // pump still needs to find it by its hash.
      if (!existing.is_valid() && !e.ses->find_torrent(ih.get_best()).is_valid()) {
        std::lock_guard lock(e.mu);
        e.stores.erase(hash);
      }
      return base::Fail(Coded(err));
    }
  }

  lt::torrent_handle t = existing.is_valid() ? existing : e.ses->find_torrent(ih.get_best());
  bool is_private = ti && ti->priv();
  if (!t.is_valid()) {
    lt::add_torrent_params atp;
    if (ti) {
      atp.ti = ti;
      // The library is given the store's own paths, so that both mean the same file on disk.
      // Padding files have no place there and are left out.
      auto rels = store->RelativePaths();
      const auto& fs = ti->files();
      for (auto f : fs.file_range()) {
        int i = static_cast<int>(f);
        if (!fs.pad_file_at(f) && i < static_cast<int>(rels.size())) atp.renamed_files[f] = rels[i];
      }
      // A choice of files holds from the first moment: no peer fetches a file left out
      // before the transfer's own thread applies it.
      if (st.Select) {
        const auto& files = store->Files().Files;
        atp.file_priorities.assign(files.size(), lt::dont_download);
        std::int64_t shown = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
          if (files[i].Pad) continue;
          // The choice counts only files that aren't padding, while the priorities count them all.
          // With the files a, padding, b and the choice {1}, a is 0 and b is 1, so the priority at
          // index 2 is raised.
          if (std::find(st.Select->begin(), st.Select->end(), shown++) != st.Select->end()) {
            atp.file_priorities[i] = lt::default_priority;
          }
        }
      }
      // Tells the library which pieces the store already has, so that a resumed task doesn't fetch
      // them again.
      auto have = store->Have();
      atp.have_pieces.resize(static_cast<int>(have.size()));
      for (std::size_t p = 0; p < have.size(); ++p) {
        if (have[p]) atp.have_pieces.set_bit(lt::piece_index_t(static_cast<int>(p)));
      }
    } else {
      atp.info_hashes = ih;
      atp.name = magnet.name;  // the link's display name until the metadata comes
      atp.flags |= lt::torrent_flags::default_dont_download;
    }
    atp.save_path = st.Dir;
    // Both flags are on by default: the torrent would be added paused and left to the library's
    // queue to start.
    atp.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    lt::error_code ec;
    t = e.ses->add_torrent(std::move(atp), ec);
    if (ec) return base::Fail(BadTorrent(base::Errorf("bt: adding the torrent: %s", ec.message())));
  }

  // Tiers: the torrent's own, the magnet link's, then the public list.
  if (!e.opts.NoTrackers) {
    // The next free tier. If the torrent uses tiers 0 and 1, this becomes 2; a magnet link's tiers
    // 0 and 1 then turn into 2 and 3, and the public list goes to 4. A tier is a single byte,
    // hence the cap at 255.
    int tier = 0;
    if (ti) {
      for (const auto& a : ti->trackers()) {
        lt::announce_entry entry(a.url);
        entry.tier = static_cast<std::uint8_t>(a.tier);
        tier = std::max(tier, static_cast<int>(a.tier) + 1);
        t.add_tracker(entry);
      }
    }
    if (have_magnet) {
      for (std::size_t i = 0; i < magnet.trackers.size(); ++i) {
        lt::announce_entry entry(magnet.trackers[i]);
        entry.tier = static_cast<std::uint8_t>(tier + (i < magnet.tracker_tiers.size() ? magnet.tracker_tiers[i] : 0));
        t.add_tracker(entry);
      }
      tier += 1 + (magnet.tracker_tiers.empty() ? 0 : *std::max_element(magnet.tracker_tiers.begin(), magnet.tracker_tiers.end()));
    }
    // A private torrent may find peers only through its own trackers, so the public ones are kept
    // away from it.
    if (!is_private && !e.opts.NoPublicTrackers) {
      for (const auto& u : *e.trackers->List()) {
        lt::announce_entry entry(u);
        entry.tier = static_cast<std::uint8_t>(std::min(tier, 255));
        t.add_tracker(entry);
      }
    }
  }
  std::vector<lt::tcp::endpoint> direct = have_magnet ? magnet.peers : std::vector<lt::tcp::endpoint>{};
  auto shake = std::make_shared<shaker>(t, direct);
  t.add_extension([shake](const lt::torrent_handle&, lt::client_data_t) { return shake; });  // before the first connection
  for (const auto& p : direct) t.connect_peer(p, lt::peer_info::resume_data, lt::pex_encryption);

  auto tr = std::make_shared<transfer>(impl_, t, url, e.port, std::move(direct), std::move(st), store, shake);
  {
    std::lock_guard lock(e.mu);
    // Entered before run, so that the alert pump can pass on metadata that arrives as soon as the
    // transfer is at work.
    e.running[hash] = tr;
  }
  tr->run(ctx);
  return std::shared_ptr<engine::Transfer>(tr);
}

// Ends the seeding for this resource at once and does nothing if there is none. The entry is
// erased first, so the timer, when it fires, finds nothing to drop.
void Engine::Forget(const model::Resource& resource) {
  lt::torrent_handle t;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->seeding.find(resource.URL);
    if (it == impl_->seeding.end()) return;
    t = it->second.t;
    impl_->seeding.erase(it);
  }
  impl_->drop(t);
}

bool Engine::Seeding(const model::Resource& resource) const {
  std::lock_guard lock(impl_->mu);
  return impl_->seeding.contains(resource.URL);
}

// Shuts down in dependency order: the timers and helper threads, then the alert pump, the session,
// the stores, and last the piece database the stores were given. A second call returns at once
// without an error.
base::Error Engine::Close() {
  Impl& e = *impl_;
  std::vector<base::Timer> timers;
  {
    std::lock_guard lock(e.mu);
    if (e.closed) return {};
    e.closed = true;
    timers = std::move(e.timers);
    e.seeding.clear();
  }
  // Stopped without holding mu, since a callback already running may be waiting for it.
  for (auto& t : timers) t.Stop();
  // Must come before the joins, which would otherwise wait for the helpers' network requests to
  // run their course.
  e.cancel(base::New("bt: closing"));
  if (e.bootstrapper.joinable()) e.bootstrapper.join();
  if (e.refresher.joinable()) e.refresher.join();
  // The nodes can be read only while the session exists. An empty list isn't written, so the nodes
  // saved by an earlier run survive one that found none.
  if (!e.opts.NoDHT) {
    auto st = e.ses->session_state(lt::session::save_dht_state);
    std::vector<DHTNode> nodes;
    for (const auto& ep : st.dht_state.nodes) nodes.push_back({.Address = ep.address().to_string(), .Port = ep.port()});
    for (const auto& ep : st.dht_state.nodes6) nodes.push_back({.Address = ep.address().to_string(), .Port = ep.port()});
    if (!nodes.empty()) (void)WriteDHTNodes(base::Join(e.opts.Dir, kDHTNodesFile), nodes);
  }
  e.alerts.request_stop();
  if (e.alerts.joinable()) e.alerts.join();
  // With the pump stopped, alerts it hadn't read are lost, so the finished pieces are taken from
  // the torrents themselves before the session goes.
  for (const auto& t : e.ses->get_torrents()) e.recordPieces(t);
  {
    // Waits for calls that still use the session under the shared lock; later ones find it null
    // and return early.
    std::unique_lock lock(e.smu);
    e.ses.reset();  // closes the client and its torrents
  }
  std::map<std::string, std::shared_ptr<filestore::Store>> stores;
  {
    std::lock_guard lock(e.mu);
    stores.swap(e.stores);
  }
  for (auto& [h, s] : stores) s->Close();
  return e.pc->Close();
}

}  // namespace wendloft::bt
