// The plugin author's commands: ext dev, debug, test, pack, keygen and verify.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/format.h"
#include "cli/run.h"
#include "client/remote/remote.h"
#include "ext/exttest/exttest.h"
#include "ext/manifest/manifest.h"
#include "ext/pkg/pkg.h"
#include "i18n/i18n.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/extension.h"

namespace wendloft::cli {

namespace {

base::Error devBadPackage(const base::Error& cause) {
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", cause.Text()}}, cause);
}
base::Error devBadPackage(std::string detail) {
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", std::move(detail)}});
}

std::string devJoined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// The write end of the pipe that the signal handler wakes; -1 while none is installed.
std::atomic<int> wakeFD{-1};

extern "C" void onStopSignal(int) {
  // The signal can land between a failed call and the code that reads its errno, so the value is
  // put back before returning.
  int saved = errno;
  int fd = wakeFD.load();
  if (fd >= 0) {
    char b = 's';
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

// While alive, an interrupt (SIGINT) or termination request (SIGTERM) cancels a context.
// The handler only writes a byte to a pipe; a thread of this guard reads it and cancels.
class StopOnSignal {
 public:
  // If no pipe can be made, neither handlers nor thread are set up; signals then act as before,
  // and the destructor sees an unjoinable thread and does nothing.
  explicit StopOnSignal(base::CancelFunc cancel) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    // Set before the handlers are installed, so that even the first signal finds a descriptor to
    // write to.
    wakeFD.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    // Cancelling takes place here because a signal handler may call only async-signal-safe
    // functions. The loop goes on after a cancel, so a later signal just cancels again.
    thread_ = std::thread([this, cancel = std::move(cancel)] {
      for (;;) {
        char b = 0;
        ssize_t n = ::read(fds_[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        // The destructor sends 'q' to end the thread; the handler's 's' passes this line and
        // cancels.
        if (n <= 0 || b == 'q') return;
        cancel();
      }
    });
  }
  // The order matters: the old handlers come back first, so no new signal aims at this pipe, then
  // 'q' ends the thread, and only after the join are the descriptors closed. Closing sooner could
  // leave the thread reading a number already reused for another file.
  ~StopOnSignal() {
    if (!thread_.joinable()) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    wakeFD.store(-1);
    char q = 'q';
    // Tried again after an interrupted write, since without the 'q' the join below could wait
    // forever.
    while (::write(fds_[1], &q, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  int fds_[2] = {-1, -1};
  struct sigaction oldInt_ {}, oldTerm_ {};
  std::thread thread_;
};

// Drops every log line.
class Discard final : public logx::Handler {
 public:
  bool Enabled(logx::Level) const override { return false; }
  void Handle(const logx::Record&) override {}
  std::shared_ptr<logx::Handler> WithAttrs(std::vector<logx::Attr>) const override {
    return std::make_shared<Discard>();
  }
  std::shared_ptr<logx::Handler> WithGroup(std::string) const override { return std::make_shared<Discard>(); }
};

// Folder names count only at the top: "node_modules/m.js" is left out, "sub/node_modules/m.js" is
// not. The ".wendext" ending counts at any depth, so a package written into the plugin's folder
// does not look like a change.
bool leftOutOfSignature(std::string_view rel) {
  std::string_view first = rel.substr(0, rel.find('/'));
  return first == "node_modules" || first == ".git" || rel.ends_with(".wendext");
}

// Appends one line per file, going down into folders as their names come up. A folder gives no
// line of its own, so an empty one leaves no mark.
void signatureOf(const std::string& root, const std::string& rel, std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(rel.empty() ? fs::path(root) : fs::path(root) / rel, ec);
  if (ec) return;
  std::vector<std::string> names;
  for (const auto& e : it) names.push_back(e.path().filename().string());
  // The directory iterator promises no order; sorting makes an unchanged tree give the same text
  // each time.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    if (leftOutOfSignature(path)) continue;
    const std::string full = root + "/" + path;
    struct stat st {};
    // This follows symbolic links, so a linked file counts with its target's size and time. A file
    // that is gone by now is skipped.
    if (::stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      signatureOf(root, path, out);
      continue;
    }
    // Nanoseconds tell apart saves within one second, and fit in 64 bits: 1,780,000,000 seconds
    // become 1.78e18, below the limit of about 9.22e18.
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out += base::Sprintf("%s|%d|%d\n", path, static_cast<std::int64_t>(st.st_size), ns);
  }
}

}  // namespace

// File contents are not read, so an edit that keeps both size and modification time goes unseen.
std::string TreeSignature(const std::string& dir) {
  std::string out;
  signatureOf(dir, "", out);
  return out;
}

std::string TraceText(const model::ExtensionTrace& t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t.At);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  const std::string clock = base::Sprintf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string outcome = t.Error ? model::ErrorText(*t.Error)
                                      : i18n::T("cli.ext.debug.items", {{"Count", t.Items}});
  std::string s = base::Sprintf("%s  %s  %s  \u2192  %s  (%d ms)\n", clock, t.Handler, t.Input, outcome, t.Millis);
  for (const auto& l : t.Logs) s += base::Sprintf("    log %-5s %s\n", l.Level, l.Message);
  for (const auto& r : t.Fetched) {
    // Status 0 stands for a request that got no HTTP status, so the error text takes its place.
    const std::string status = r.Status == 0 ? r.Error : std::to_string(r.Status);
    s += base::Sprintf("    %-4s %s  \u2192  %s  (%d ms)\n", r.Method, r.URL, status, r.Millis);
  }
  if (t.Dropped > 0) s += "    " + i18n::T("cli.ext.debug.dropped", {{"Count", t.Dropped}}) + "\n";
  return s;
}

// Nothing here checks that the folder exists. The path is normalized as text only, so "/a/b/../c"
// becomes "/a/c" even where b is a symbolic link.
base::Result<std::string> Run::folderArg(const std::string& arg) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(expandHome(arg, env_.Getenv), ec);
  if (ec) return base::Fail(base::New(ec.message()));
  return abs.lexically_normal().string();
}

// An empty result means the command is over; the callers return 1 without printing more.
std::optional<std::string> Run::oneFolder(OptionSet& set, const std::vector<std::string>& args) {
  auto pos = parseInterspersed(set, args);
  if (!pos) return std::nullopt;
  if (pos->size() != 1) {
    usage();
    return std::nullopt;
  }
  auto dir = folderArg(pos->front());
  if (!dir) {
    errorLine(dir.error().Text());
    return std::nullopt;
  }
  return std::move(*dir);
}

int Run::extDeveloper(const std::string& sub, const std::vector<std::string>& args) {
  if (sub == "dev") return extDev(args);
  if (sub == "debug") return extDebug(args);
  if (sub == "test") return extTest(args);
  if (sub == "pack") return extPack(args);
  if (sub == "keygen") return extKeygen(args);
  return extVerify(args);
}

void Run::printTrace(const model::ExtensionTrace& t) {
  if (json) {
    out(model::ToJSON(t));
  } else {
    sout() << TraceText(t);
  }
}

int Run::extDebug(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    usage();
    return 1;
  }
  auto node = connect();
  if (!node) return fail(node.error());
  auto traces = (*node)->ExtensionDebug(env_.Context, args.front());
  if (!traces) return fail(traces.error());
  if (json) {
    base::Json j = base::Json::array();
    for (const auto& t : *traces) j.push_back(model::ToJSON(t));
    out(j);
    return 0;
  }
  if (traces->empty()) {
    sout() << i18n::T("cli.ext.debug.none") << "\n";
    return 0;
  }
  // Printed from the back: the node lists the newest trace first, and here the newest ends up at
  // the bottom.
  for (auto it = traces->rbegin(); it != traces->rend(); ++it) sout() << TraceText(*it);
  return 0;
}

int Run::extKeygen(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    usage();
    return 1;
  }
  auto pub = pkg::GenerateKeyFile(expandHome(args.front(), env_.Getenv));
  if (!pub) return fail(devBadPackage(pub.error()));
  const std::string key = pkg::EncodeBase64(std::string_view(reinterpret_cast<const char*>(pub->data()), pub->size()));
  const std::string fp = pkg::Fingerprint(*pub);
  if (json) {
    out(base::Json{{"public_key", key}, {"fingerprint", fp}});
  } else {
    sout() << i18n::T("cli.ext.keygen", {{"Key", key}, {"Fingerprint", fp}}) << "\n";
  }
  return 0;
}

int Run::extVerify(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    usage();
    return 1;
  }
  auto v = pkg::VerifyFile(expandHome(args.front(), env_.Getenv));
  if (!v) return fail(devBadPackage(v.error()));
  if (json) {
    out(base::Json{{"id", v->Manifest.ID},
                   {"version", v->Manifest.Version},
                   {"source", v->Source},
                   {"fingerprint", v->Fingerprint}});
  } else {
    sout() << pkg::Describe(*v) << "\n";
  }
  return 0;
}

// Manifest, key and packing all have to succeed before the file is written, so a refusal by one of
// them leaves an existing package as it was. Without --key the class is not looked at.
int Run::extPack(const std::vector<std::string>& args) {
  std::string keyFile, cls = "author", output;
  bool withTestdata = false;
  OptionSet set("pack", serr());
  set.Text("key", &keyFile);
  set.Text("class", &cls);
  set.Text("o", &output);
  set.Switch("with-testdata", &withTestdata);
  auto dir = oneFolder(set, args);
  if (!dir) return 1;
  base::DirTree tree(*dir);
  auto m = manifest::Load(tree, false);
  if (!m) return fail(devBadPackage(m.error()));
  std::optional<pkg::Signer> signer;
  if (!keyFile.empty()) {
    auto s = pkg::LoadSigner(expandHome(keyFile, env_.Getenv), cls);
    if (!s) return fail(devBadPackage(s.error()));
    signer = std::move(*s);
  }
  pkg::PackFilter filter = pkg::DevOnly;
  if (withTestdata) {
    // The filter answers true for what stays out. This one lets testdata and all below it through
    // and asks DevOnly about the rest, so "testdata2/a" is still judged there.
    filter = [](std::string_view p) { return p != "testdata" && !p.starts_with("testdata/") && pkg::DevOnly(p); };
  }
  auto bytes = pkg::PackWith(*dir, signer ? &*signer : nullptr, filter);
  if (!bytes) return fail(devBadPackage(bytes.error()));
  const std::string path = output.empty() ? m->ID + "-" + m->Version + ".wendext" : output;
  if (auto err = base::WriteFile(path, *bytes, 0644)) return fail(devBadPackage(err));
  ::chmod(path.c_str(), 0644);  // a replaced file keeps the mode it had otherwise
  const auto size = static_cast<std::int64_t>(bytes->size());
  if (json) {
    out(base::Json{{"path", path}, {"id", m->ID}, {"version", m->Version}, {"signed", signer.has_value()},
                   {"size", size}});
  } else {
    sout() << i18n::T(signer ? "cli.ext.pack.signed" : "cli.ext.pack.unsigned",
                      {{"ID", m->ID}, {"Version", m->Version}, {"Size", i18n::Bytes(size)}, {"Path", path}})
           << "\n";
  }
  return 0;
}

int Run::extTest(const std::vector<std::string>& args) {
  bool live = false, official = false;
  OptionSet set("test", serr());
  set.Switch("live", &live);
  set.Switch("official", &official);
  auto dir = oneFolder(set, args);
  if (!dir) return 1;
  auto plugin = exttest::Load(*dir, official);
  if (!plugin) return fail(devBadPackage(plugin.error()));
  auto [ctx, cancel] = base::WithCancel(env_.Context);
  std::vector<exttest::Result> results;
  {
    // The guard lives only for this block: once the cases are done, an interrupt acts as it did
    // before, also while the report is printed.
    StopOnSignal stop(cancel);
    const logx::Logger saved = logx::Default();
    logx::SetDefault(logx::Logger(std::make_shared<Discard>()));
    results = plugin->RunAll(ctx, exttest::Options{.Live = live});
    logx::SetDefault(saved);
  }
  cancel();
  for (const auto& problem : plugin->CheckRoutes()) {
    // Problems with routes join the results as failures under the handler "-", so they count in
    // the summary and in the exit code.
    exttest::Result r{.Handler = "-", .Name = "routes", .Status = "fail"};
    r.Failures.push_back(problem);
    results.push_back(std::move(r));
  }
  const auto report = exttest::MakeReport(*plugin, live, std::move(results));
  if (json) {
    const std::string text = exttest::ReportJSON(report);
    sout() << text;
    if (!text.ends_with('\n')) sout() << "\n";
  } else {
    sout() << i18n::T("cli.ext.test.title", {{"ID", report.Plugin}, {"Version", report.Version}}) << "\n";
    sout() << exttest::ReportLines(report);
    sout() << i18n::T("cli.ext.test.summary",
                      {{"Passed", report.Passed}, {"Failed", report.Failed}, {"Skipped", report.Skipped}})
           << "\n";
  }
  return report.Failed > 0 ? 1 : 0;
}

// --- ext dev

namespace {

// The node's plugins, through the command's context when the client is the remote one.
base::Result<std::vector<model::Extension>> pluginsOf(client::Client& node, const base::Context& ctx) {
  // ListExtensions can report a failure, which lets extDev tell a failed request from a list
  // without the plugin; Extensions returns just a list.
  if (auto* r = dynamic_cast<remote::Client*>(&node)) return r->ListExtensions(ctx);
  return node.Extensions();
}

}  // namespace

struct Run::DevWatch {
  client::Client* node = nullptr;
  base::Context ctx;
  base::Clock* clock = nullptr;
  model::DevRequest req;
  std::string held;  // the plugin ID held; empty until a load gave one
  int attempts = 0;
  base::Time newest{};
};

// One load attempt; false when it ends the command (code then holds its exit code).
bool Run::devLoad(DevWatch& w, int& code) {
  const auto start = w.clock->Steady();
  auto ext = w.node->LoadDevExtension(w.ctx, w.req);
  const int attempt = ++w.attempts;
  if (!ext) {
    // A bad package can be mended, so the watch goes on. Any other failure of the first attempt,
    // such as a node that cannot be reached, ends the command; later failures never do.
    if (attempt == 1 && !model::HasCode(ext.error(), model::code::kExtBadPackage)) {
      code = fail(ext.error());
      return false;
    }
    if (!json) errorLine(i18n::T("cli.ext.dev.error", {{"Error", model::ErrorText(ext.error())}}));
    return true;
  }
  // Depends on a load having worked, not on the number of attempts: after a broken first manifest,
  // the mended one is still announced as loaded.
  const bool first = w.held.empty();
  // The ID in the manifest has changed, say from a.b to a.c: the old plugin would stay behind in
  // the node if it were not removed here.
  if (!first && w.held != ext->ID) (void)w.node->UninstallExtension(w.held);
  w.held = ext->ID;
  if (!json) {
    if (ext->Status == model::kExtFailedStatus && ext->Error) {
      errorLine(i18n::T("cli.ext.dev.error", {{"Error", model::ErrorText(*ext->Error)}}));
    } else if (first) {
      sout() << i18n::T("cli.ext.dev.loaded", {{"Name", ext->Name}, {"ID", ext->ID}, {"Dir", w.req.Dir}}) << "\n";
    } else {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.clock->Steady() - start).count();
      sout() << i18n::T("cli.ext.dev.reloaded", {{"Name", ext->Name}, {"Ms", static_cast<std::int64_t>(ms)}})
             << "\n";
    }
    if (first) {
      if (!ext->Declared.Exec.empty() && ext->Granted.Exec.empty()) {
        sout() << i18n::T("cli.ext.dev.hint_exec", {{"Programs", devJoined(ext->Declared.Exec)}}) << "\n";
      }
      if (!ext->Declared.Cookies.empty() && ext->Granted.Cookies.empty()) {
        sout() << i18n::T("cli.ext.dev.hint_cookies", {{"Domains", devJoined(ext->Declared.Cookies)}}) << "\n";
      }
    }
  }
  if (json) out(model::ToJSON(*ext));
  sout().flush();
  return true;
}

void Run::devTraces(DevWatch& w) {
  auto traces = w.node->ExtensionDebug(w.ctx, w.held);
  if (!traces) return;
  for (auto it = traces->rbegin(); it != traces->rend(); ++it) {
    // Going from oldest to newest lets newest rise with each line, so a trace that comes back in
    // the next round is not printed twice.
    if (it->At <= w.newest) continue;
    printTrace(*it);
    w.newest = it->At;
  }
  sout().flush();
}

int Run::extDev(const std::vector<std::string>& args) {
  bool allowExec = false, allowCookies = false;
  OptionSet set("dev", serr());
  set.Switch("allow-exec", &allowExec);
  set.Switch("allow-cookies", &allowCookies);
  auto dir = oneFolder(set, args);
  if (!dir) return 1;
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0) return fail(devBadPackage(base::PathError("stat", *dir, errno)));
  if (!S_ISDIR(st.st_mode)) return fail(devBadPackage(*dir));

  auto [ctx, cancel] = base::WithCancel(env_.Context);
  // In place before connecting, so an interrupt also cancels the context given to connect. It
  // lasts until the function returns, and so covers the unloading at the end.
  StopOnSignal stop(cancel);
  auto node = connect(ctx);
  if (!node) return fail(node.error());

  DevWatch w;
  w.node = *node;
  w.ctx = ctx;
  w.clock = env_.Clock ? env_.Clock : &base::RealClock();
  w.req = {.Dir = *dir, .AllowExec = allowExec, .AllowCookies = allowCookies};
  int code = 0;
  // Taken before the first load, so a change made while it runs is seen.
  std::string baseline = TreeSignature(*dir);
  if (!devLoad(w, code)) return code;
  if (!json) sout() << i18n::T("cli.ext.dev.watching") << "\n";
  sout().flush();

  w.newest = w.clock->Now();
  for (std::int64_t tick = 1;; ++tick) {
    // Sleep gives an error when the context is cancelled; this wait and the settling one are the
    // only ways out of the loop.
    if (w.clock->Sleep(ctx, kDevTick)) break;
    if (std::string now = TreeSignature(*dir); now != baseline) {
      if (w.clock->Sleep(ctx, kDevSettle)) break;
      // Taken again after the wait, so several saves in a row give one load, and before the load,
      // so an edit made during it shows at the next tick.
      baseline = TreeSignature(*dir);
      // The result can be dropped: only the first attempt can return false.
      devLoad(w, code);
      continue;
    }
    if (w.held.empty()) continue;
    if (tick % 12 == 0) {
      auto list = pluginsOf(*w.node, ctx);
      // A node that restarted no longer has the plugin, so it is loaded again. A listing that
      // failed proves nothing and is passed over.
      if (list && std::ranges::none_of(*list, [&](const model::Extension& e) { return e.ID == w.held; })) {
        devLoad(w, code);
      }
    }
    if (tick % 4 == 0) devTraces(w);
  }
  // The call takes no context, so it can still be made after the cancel. It stands before the json
  // test because the unloading has to happen in both modes; only the message is left out.
  if (!w.held.empty() && !w.node->UninstallExtension(w.held) && !json) {
    sout() << i18n::T("cli.ext.dev.unloaded", {{"ID", w.held}}) << "\n";
  }
  sout().flush();
  return 0;
}

}  // namespace wendloft::cli
