// Engine cases: a script plugin's download engine run on a job of the case, its requests
// answered by scripted exchanges, then judged.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "base/format.h"
#include "ext/exttest/exttest.h"
#include "ext/exttest/print.h"
#include "ext/exttest/site.h"
#include "model/error.h"

namespace wendloft::exttest {
namespace {

// Standard base64 with padding; false on any other byte.
bool decodeBase64(std::string_view in, std::string& out) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Checked first so that in[i + k] below stays inside the input; an empty string passes and gives
  // an empty out.
  if (in.size() % 4 != 0) return false;
  out.clear();
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // '=' is padding only in the last two places of the last group; anywhere else it reaches
      // val, which answers -1.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun nothing else may follow, so "QQ=A" is refused.
      if (pad > 0) return false;
      v[k] = val(c);
      if (v[k] < 0) return false;
    }
    // Four 6-bit values make 24 bits: "QUI=" gives 16, 20, 8, 0, so n is 0x414200; the bytes 0x41
    // and 0x42 are kept and the one pad drops the third.
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return true;
}

// What the engine's hooks keep.
struct held {
  std::mutex mu;
  EngineProgress progress;           // guarded by mu
  std::optional<std::string> state;  // guarded by mu
};

void judgeHeld(Result& out, const EngineCase& c, const std::string& remote, held& h);

}  // namespace

Result Plugin::RunEngineCase(const base::Context& ctx, const EngineCase& c, const Options& opt) const {
  Result out;
  out.Handler = c.Engine;
  out.Name = c.Name;

  auto site = ExchangeSite::Start(*this, c);
  if (!site) {
    out.Fail(site.error().Text());
    return out;
  }
  std::shared_ptr<EngineHost> host;
  // Once the site has started, returns go through end, which closes the host, if one was loaded,
  // before the site whose client it uses. It moves out away, so nothing may touch out afterwards.
  auto end = [&]() -> Result {
    if (host) host->Close();
    (*site)->Close();
    return std::move(out);
  };

  auto src = mainSource();
  if (!src) {
    out.Fail(src.error().Text());
    return end();
  }
  // The two address closures below own copies of the permissions and settings, so they still work
  // when a host or caller keeps the load after this call.
  auto perms = Manifest->Permissions;
  const StringMap settings = c.Settings;
  EngineLoad load{
      .Manifest = Manifest.get(),
      .Source = std::move(*src),
      .Client = (*site)->Client(),
      .Allow = opt.Allow ? opt.Allow : [perms](std::string_view h) { return perms.AllowsHost(h); },
      .AllowAddress = [perms, settings, deny = opt.DenyAddresses](std::string_view h, int port) {
        return !deny && perms.AllowsAddress(settings, h, port);
      },
      .Language = opt.Language,
  };
  auto loaded = opt.Engines ? opt.Engines(load) : ScriptEngines()(load);
  if (!loaded) {
    out.Fail(loaded.error().Text());
    return end();
  }
  host = std::move(*loaded);

  EngineJob job;
  job.URL = c.Job.URL.empty() ? std::string(kPlaceholderURL) : c.Job.URL;
  job.Filename = c.Job.Filename;
  job.Protocol = c.Job.Protocol;
  job.Size = c.Job.Size;
  job.Headers = c.Job.Headers;
  job.DeleteFiles = c.Job.DeleteFiles;
  job.Dir = std::filesystem::temp_directory_path().string();
  job.Settings = c.Settings;
  if (!c.Job.TorrentBase64.empty() && !decodeBase64(c.Job.TorrentBase64, job.Torrent)) {
    out.Fail("torrent_base64: illegal base64 data");
    return end();
  }
  if (c.Job.State) {
    // Read back as JSON so that a text the decoder kept is known to be one value.
    try {
      // The dump is also the compact form: "[1, 2]" reaches the engine as "[1,2]".
      job.State = nlohmann::json::parse(*c.Job.State).dump();
    } catch (const nlohmann::json::exception& e) {
      out.Fail(base::Sprintf("job.state: %s", e.what()));
      return end();
    }
  }

  // Shared with both hooks, so a host that still holds a hook after the run writes to live memory.
  auto h = std::make_shared<held>();
  EngineHooks hooks{
      .Progress =
          [h](const EngineProgress& p) {
            std::lock_guard lock(h->mu);
            // Each report replaces the one before it, so the case is judged on the last one.
            h->progress = p;
          },
      .Checkpoint =
          [h](std::string_view state) {
            std::lock_guard lock(h->mu);
            h->state = std::string(state);
          },
  };

  // With a clock in the options the limit runs on that clock, which lets a test pass it without
  // waiting.
  auto [rctx, cancel] = opt.Clock ? base::WithTimeout(ctx, *opt.Clock, kEngineLimit) : base::WithTimeout(ctx, kEngineLimit);
  std::string remote;
  base::Error err;
  if (c.Action.empty() || c.Action == "start") {
    auto r = host->RunEngineJob(rctx, c.Engine, job, hooks);
    if (r) {
      remote = r->Remote;
    } else {
      err = r.error();
    }
  } else if (c.Action == "pause" || c.Action == "remove") {
    // Actions are looked up under engine and action joined by a slash, such as "dl/pause".
    if (!host->EngineActions().contains(c.Engine + "/" + c.Action)) {
      cancel();
      out.Fail(base::Sprintf("the engine has no %s", c.Action));
      return end();
    }
    // An action yields only an error, so remote stays empty and a case that wants a remote fails.
    err = host->RunEngineAction(rctx, c.Engine, c.Action, job, hooks);
  } else {
    cancel();
    out.Fail(base::Sprintf("unknown action %q", c.Action));
    return end();
  }
  cancel();

  const ExchangeLog log = (*site)->Log();
  // Strays fail the case even when it wants an error and gets it.
  for (const auto& s : log.Strays) out.Fail(base::Sprintf("the plugin asked %s, which no exchange answers", s));
  // A run that is meant to fail may stop before it has asked everything, so unused exchanges count
  // only when no error is wanted.
  if (c.Error.empty()) {
    for (size_t i = 0; i < c.Exchanges.size(); ++i) {
      const Exchange& e = c.Exchanges[i];
      // Uses runs parallel to c.Exchanges, so one index serves both.
      if (log.Uses[i] == 0 && !e.Optional) {
        out.Fail(base::Sprintf("exchange %d (%s %s) answered nothing: the plugin did not ask it", i, e.Match,
                               PrintList(e.BodyContains)));
      }
    }
  }
  // An unset list is not compared, while an empty one demands that no request was made.
  if (c.WantRequests && log.Requests != *c.WantRequests) {
    out.Fail(base::Sprintf("requests %s, want %s", PrintList(log.Requests), PrintList(*c.WantRequests)));
  }
  // A wanted error settles the case here: remote, state and progress are not compared, and the
  // detail is looked at only after the code matches.
  if (!c.Error.empty()) {
    if (!model::HasCode(err, c.Error)) {
      out.Fail(base::Sprintf("error %s, want code %s", err ? ErrorText(err) : std::string("no error"), c.Error));
    } else if (!c.ErrorDetail.empty()) {
      const std::string detail = DetailOf(err);
      if (detail.find(c.ErrorDetail) == std::string::npos) {
        out.Fail(base::Sprintf("error detail %q, want it to contain %q", detail, c.ErrorDetail));
      }
    }
    return end();
  }
  if (err) {
    out.Fail(ErrorText(err));
    return end();
  }

  judgeHeld(out, c, remote, *h);
  return end();
}

namespace {

void judgeHeld(Result& out, const EngineCase& c, const std::string& remote, held& h) {
  std::lock_guard lock(h.mu);
  if (!c.WantRemote.empty() && remote != c.WantRemote) {
    out.Fail(base::Sprintf("remote %q, want %q", remote, c.WantRemote));
  }
  if (c.WantState) {
    const std::string got = h.state.value_or("");
    bool same = false;
    try {
      // Parsed values are compared, so spacing, key order and 2 against 2.0 make no difference; a
      // missing checkpoint is never equal.
      same = h.state && nlohmann::json::parse(got) == nlohmann::json::parse(*c.WantState);
    } catch (const nlohmann::json::exception&) {
      // Text on either side that does not parse counts as a difference instead of leaving as an
      // exception.
      same = false;
    }
    if (!same) out.Fail(base::Sprintf("state %s, want %s", got, *c.WantState));
  }
  if (c.WantProgress) {
    const WantProgress& w = *c.WantProgress;
    const EngineProgress& p = h.progress;
    // Only the fields that the case sets are compared, each with its own failure.
    if (w.Downloaded && p.Downloaded != *w.Downloaded) out.Fail(base::Sprintf("downloaded %d, want %d", p.Downloaded, *w.Downloaded));
    if (w.Size && p.Size != *w.Size) out.Fail(base::Sprintf("size %d, want %d", p.Size, *w.Size));
    if (w.Remote && p.Remote != *w.Remote) out.Fail(base::Sprintf("progress remote %q, want %q", p.Remote, *w.Remote));
  }
}

}  // namespace

}  // namespace wendloft::exttest
