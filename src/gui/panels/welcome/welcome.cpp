#include "gui/panels/welcome/welcome.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "gui/present/present.h"
#include "gui/theme/theme.h"
#include "i18n/i18n.h"

#ifndef WL_CHROME_STORE
#define WL_CHROME_STORE ""
#endif
#ifndef WL_FIREFOX_STORE
#define WL_FIREFOX_STORE ""
#endif

namespace wendloft::welcome {
namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::string_view kEllipsis = "…";

// The UTF-8 text cut into its characters.
std::vector<std::string_view> Characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string Joined(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += parts[i];
  return out;
}

}  // namespace

// --- figures

Figure FigureOf(std::int64_t done, std::int64_t total) {
  if (total > 0) return done < total ? Figure::kBar : Figure::kFinishing;
  if (done > 0) return Figure::kBytes;
  return Figure::kPreparing;
}

int Percent(std::int64_t done, std::int64_t total) {
  if (total <= 0 || done <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(done, total) * 100 / total);
}

std::string FigureText(std::int64_t done, std::int64_t total) {
  switch (FigureOf(done, total)) {
    case Figure::kBar: return std::to_string(Percent(done, total)) + "%";
    case Figure::kBytes: return i18n::Bytes(done);
    case Figure::kFinishing:
    case Figure::kPreparing: break;
  }
  return i18n::T("welcome.tools.preparing");
}

std::int64_t ProgressStep(std::int64_t done, std::int64_t total) {
  if (total > 0) return done * 100 / total;
  return done / kMiB;
}

bool Reducer::Take(std::int64_t done, std::int64_t total) {
  const std::int64_t step = ProgressStep(done, total);
  if (last_ && *last_ == step) return false;
  last_ = step;
  return true;
}

// --- the browser step

std::string ShortCode(std::string_view code) {
  const std::size_t colon = code.rfind(':');
  const std::string_view head = colon == std::string_view::npos ? std::string_view() : code.substr(0, colon + 1);
  const std::string_view token = colon == std::string_view::npos ? code : code.substr(colon + 1);
  const std::vector<std::string_view> chars = Characters(token);
  if (chars.size() <= 20) return std::string(code);
  return std::string(head) + Joined(chars, 0, 8) + std::string(kEllipsis) + Joined(chars, chars.size() - 8, chars.size());
}

std::string ChromeStore() { return WL_CHROME_STORE; }
std::string FirefoxStore() { return WL_FIREFOX_STORE; }

// --- the folder step

std::string Folder(viewmodel::Model& m) { return m.Client ? present::Path(m.Client->Settings().SaveDir) : ""; }

void ChooseFolder(viewmodel::Model& m, Toast toast, std::function<void()> written) {
  if (!m.Client) return;
  std::shared_ptr<client::Client> node = m.Client;
  m.Desktop->ChooseFolder(node->Settings().SaveDir, [node, toast = std::move(toast),
                                                     written = std::move(written)](const std::string& picked) {
    config::Settings s = node->Settings();
    s.SaveDir = picked;
    if (auto err = node->SetSettings(s); err && toast) toast(present::Error(err));
    if (written) written();
  });
}

// --- the tools

std::string ToolName(std::string_view name) {
  if (name == "ffmpeg") return "FFmpeg";
  return std::string(name);
}

std::string ToolDescription(std::string_view name) { return i18n::T("welcome.tools." + std::string(name)); }

std::string ToolIcon(std::string_view name) {
  if (name == "yt-dlp") return std::string(theme::Kind("video").Icon);
  if (name == "ffmpeg") return "Layers";
  return "";
}

// --- the record

// The preparations' threads and the context that ends them.
struct Welcome::work {
  work() { std::tie(ctx, cancel) = base::WithCancel(base::Background()); }
  ~work() {
    cancel();
    std::vector<std::jthread> running;
    {
      std::lock_guard lock(mu);
      running.swap(threads);
    }
    running.clear();  // joins
  }
  base::Context ctx;
  base::CancelFunc cancel;
  std::mutex mu;
  std::vector<std::jthread> threads;
};

Welcome::Welcome() : work_(std::make_shared<work>()) {}

Welcome::~Welcome() { work_.reset(); }

void Welcome::finish() {
  if (over) return;
  over = true;
  if (Done) Done();
}

void Welcome::start(viewmodel::Model& m) {
  if (!steps.empty()) return;
  if (m.Client) tools = m.Client->Tools();
  steps.emplace_back(kStepFolder);
  if (!tools.empty()) steps.emplace_back(kStepTools);
  steps.emplace_back(kStepBrowser);
}

const std::string& Welcome::current() const {
  static const std::string none;
  if (step < 0 || step >= static_cast<int>(steps.size())) return none;
  return steps[static_cast<std::size_t>(step)];
}

void Welcome::next() {
  if (!last()) ++step;
}

void Welcome::back() {
  if (!first()) --step;
}

void Welcome::skip() {
  if (first()) finish();
}

void Welcome::getStarted() {
  if (last()) finish();
}

void Welcome::readTools(viewmodel::Model& m) {
  if (m.Client) tools = m.Client->Tools();
}

bool Welcome::later() const {
  return std::ranges::any_of(tools, [](const model::Tool& t) { return t.Path.empty(); });
}

std::pair<int, std::string> Welcome::state(const model::Tool& tool) const {
  if ((installing && installing->contains(tool.Name) && installing->at(tool.Name)) || tool.Preparing) {
    return {toolPreparing, ""};
  }
  if (failed) {
    if (auto it = failed->find(tool.Name); it != failed->end() && !it->second.empty()) return {toolFailed, it->second};
  }
  if (!tool.Path.empty()) return {toolReady, ""};
  if (tool.Error) return {toolFailed, present::Error(tool.Error)};
  return {toolWaiting, ""};
}

Figures Welcome::figures(const model::Tool& tool) const {
  Figures own;
  if (progress) {
    if (auto it = progress->find(tool.Name); it != progress->end()) own = it->second;
  }
  if (!tool.Preparing) return own;
  const bool running = installing && installing->contains(tool.Name) && installing->at(tool.Name);
  if (tool.Done < 1 && tool.Total < 1 && running) return own;
  return {tool.Done, tool.Total};
}

bool Welcome::alarm(const model::Tool& tool) const {
  auto [st, text] = state(tool);
  if (st != toolFailed) return false;
  const bool own = failed && failed->contains(tool.Name) && !failed->at(tool.Name).empty();
  return !(tool.Optional && !own);
}

std::string Welcome::status(const model::Tool& tool) const {
  auto [st, text] = state(tool);
  switch (st) {
    case toolFailed:
      return alarm(tool) ? text : i18n::T("welcome.tools.optional_failed");
    case toolPreparing: {
      const Figures f = figures(tool);
      if (f.total > 0) {
        return i18n::T("welcome.tools.downloaded", {{"Done", i18n::Bytes(f.done)}, {"Total", i18n::Bytes(f.total)}});
      }
      return i18n::T("welcome.tools.preparing");
    }
    case toolWaiting: return i18n::T("welcome.tools.waiting");
    default: break;
  }
  if (tool.Managed) return i18n::T("welcome.tools.managed", {{"Version", tool.Version}});
  return i18n::T("welcome.tools.system", {{"Path", present::Path(tool.Path)}});
}

void Welcome::retry(viewmodel::Model& m, const std::string& name) {
  if (!installing) installing.emplace();
  if (!progress) progress.emplace();
  if (!failed) failed.emplace();
  (*installing)[name] = true;
  (*progress)[name] = {};
  (*failed)[name].clear();
  if (!m.Client) return;

  // Steps posted to the UI thread reach the record only while it lives.
  const std::weak_ptr<Welcome> self = weak_from_this();
  const viewmodel::PostFunc post = m.Post;
  auto onUI = [post](std::function<void()> step) {
    if (post) post(std::move(step));
    else step();
  };
  auto report = [self, name, onUI, reducer = std::make_shared<Reducer>()](std::int64_t done, std::int64_t total) {
    if (!reducer->Take(done, total)) return;
    onUI([self, name, done, total] {
      if (auto w = self.lock(); w && w->progress) (*w->progress)[name] = {done, total};
    });
  };
  auto ended = [self, name](const base::Error& err) {
    auto w = self.lock();
    if (!w) return;
    (*w->installing)[name] = false;
    if (err) (*w->failed)[name] = present::Error(err);
  };

  std::shared_ptr<client::Client> node = m.Client;
  if (!post) {
    auto [tool, err] = node->UpdateTool(base::Background(), name, report);
    ended(err);
    return;
  }
  std::lock_guard lock(work_->mu);
  work_->threads.emplace_back([node, name, report, ended, post, ctx = work_->ctx] {
    auto [tctx, cancel] = base::WithTimeout(ctx, kPrepareTimeout);
    auto [tool, err] = node->UpdateTool(tctx, name, report);
    cancel();
    post([ended, err] { ended(err); });
  });
}

std::string Welcome::code() const {
  if (!ConnectionCode) return "";
  return ConnectionCode();
}

}  // namespace wendloft::welcome
