/*
 * Carries out on the desktop what the view model, the local API and the program ask for: windows,
 * dialogs, clipboard, files and links. Calls that may come from other threads or from dialog
 * callbacks go through post, which runs them on the GUI thread and then lets redrawAdd hide an add
 * window whose dialog has ended. Deferred work holds a weak reference to a shared alive flag and
 * does nothing once the host is gone. The add window is made once and only hidden, while the
 * settings window is built anew after each close.
 */
#include "host.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QWindow>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "browser_kit.h"
#include "close_filter.h"
#include "gui/desktop/dialogs.h"
#include "gui/desktop/shell.h"
#include "gui/settings/page.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "linkscan/linkscan.h"
#include "logx/log.h"
#include "system.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::desktop {

namespace {

constexpr int kAddWidth = 640;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}


}  // namespace

bool leavesFiles(const model::Task& t) {
  // A task with pieces counts even when unfinished, since part of its data may already be on disk.
  return t.Status == model::kStatusCompleted || t.HandlerID.ends_with("/bt") || !t.Pieces.empty() ||
         t.Kind == "torrent";
}

int addHeight(double panel) { return static_cast<int>(panel + 0.5); }

Host::Host(HostOptions opts)
    : opts_(std::move(opts)), m_(*opts_.Model), shell_(std::make_unique<Shell>(opts_.Opener)) {
  attachKit();
}

// The flag is cleared first, so steps still queued find it false and return without touching the
// host. Export threads are joined afterwards, when the members are destroyed, and their results
// are then dropped as well.
Host::~Host() {
  *alive_ = false;
  std::lock_guard lock(mu_);
  delete settings_;
  settings_ = nullptr;
}

void Host::post(std::function<void()> step) {
  // Only a weak reference travels with the step, so a queued step does not keep the flag alive; it
  // must be checked before any member is used.
  opts_.Post([alive = std::weak_ptr<bool>(alive_), this, step = std::move(step)] {
    auto a = alive.lock();
    if (!a || !*a) return;
    step();
    // The step may have ended the add dialog, so the window is checked after each one.
    redrawAdd();
  });
}

void Host::showMain() {
  if (!main_) return;
  main_->show();
  main_->raise();
  main_->requestActivate();
}

void Host::showDownloads() {
  post([this] {
    m_.Page = viewmodel::kPageDownloads;
    showMain();
  });
}

// --- the view model's desktop

void Host::CheckForUpdates() {
  ask(main_,
      {.Kind = Question::Icon::kInformation,
       .Text = i18n::T("updates.system"),
       .Accept = i18n::T("updates.ok")},
      [](bool) {});
}

void Host::ChooseFolder(const std::string& start, viewmodel::PathAnswer answer) {
  // Remembered now, because the add dialog may have ended by the time the folder dialog answers.
  const bool fromAdd = add_ && addShown_;
  QWindow* owner = fromAdd ? add_ : main_;
  // Opening the folder dialog takes focus from the add window, which would otherwise end the add
  // dialog.
  if (fromAdd) choosing_ = true;
  // Shared by the two callbacks: the first stores the folder, the second reads it when the dialog
  // is finished. It stays empty if nothing was picked, and then the answer is not called.
  auto chosen = std::make_shared<std::optional<std::string>>();
  pickFolder(
      owner, i18n::T("settings.choose.title"), start, [chosen](const std::string& folder) { *chosen = folder; },
      [this, chosen, fromAdd, answer = std::move(answer)] {
        post([this, chosen, fromAdd, answer] {
          if (fromAdd) choosing_ = false;
          if (*chosen) answer(**chosen);
          // Focus returns to the add window only while its dialog is still open.
          if (fromAdd && add_ && m_.Adding) add_->requestActivate();
        });
      });
}

void Host::ChoosePlugin(viewmodel::PathAnswer answer) {
  pickFiles(main_, i18n::T("plugins.choose.title"), {i18n::T("plugins.choose.filter"), {"wendext"}}, false,
            [this, answer = std::move(answer)](const std::vector<std::string>& files) {
              // Anything but exactly one file, such as an empty choice, is ignored.
              if (files.size() == 1) post([answer, file = files.front()] { answer(file); });
            });
}

void Host::ChooseTorrents() {
  pickFiles(main_, i18n::T("dialog.torrents"), {"BitTorrent", {"torrent"}}, true,
            [this](const std::vector<std::string>& files) { openAdd(joinLines(files)); });
}

void Host::ConfirmRemove(const std::vector<model::Task>& tasks, viewmodel::RemoveAnswer answer) {
  if (tasks.empty()) return;
  // Counts the tasks whose files could be deleted; with none, the question leaves out the
  // checkbox. Three queued downloads without pieces give 0, and one torrent among them makes it 1.
  int files = 0;
  for (const auto& t : tasks) files += leavesFiles(t) ? 1 : 0;
  Question q{.Kind = Question::Icon::kWarning,
             .Text = tasks.size() == 1
                         ? i18n::T("remove.confirm.one", {{"Name", tasks.front().Name}})
                         : i18n::T("remove.confirm.many", {{"Count", static_cast<std::int64_t>(tasks.size())}}),
             .Detail = i18n::T("remove.detail"),
             .Accept = i18n::T("remove.button"),
             .Cancel = i18n::T("remove.cancel"),
             .AcceptDefault = true};
  if (files > 0) q.Check = i18n::T("remove.delete_files");
  ask(main_, q, [this, answer = std::move(answer)](bool checked) { post([answer, checked] { answer(checked); }); });
}

void Host::CopySecret(const std::string& text) {
  QClipboard* clip = QGuiApplication::clipboard();
  if (!clip) {
    logx::Warn("copying a secret", {logx::Err(base::New("desktop: no clipboard"))});
    return;
  }
  auto* data = new QMimeData();
  data->setText(QString::fromStdString(text));
  // Clipboard managers and history leave out what carries this hint.
  data->setData("x-kde-passwordManagerHint", "secret");
  // The clipboard takes ownership of the data, so it is not deleted here.
  clip->setMimeData(data);
}

void Host::CopyText(const std::string& text) {
  if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(QString::fromStdString(text));
}

void Host::DownloadOnMetered() {
  if (metered_) metered_->allow();
}

void Host::ExportDiagnostics() {
  exportInBackground([this](const std::string& path, base::Error err) {
    if (!err) {
      shell_->Reveal(path);
      return;
    }
    logx::Warn("exporting the diagnostics", {logx::Err(err)});
    ask(main_,
        {.Kind = Question::Icon::kWarning,
         .Text = i18n::T("diag.failed.title"),
         .Detail = err.Text(),
         .Accept = i18n::T("updates.ok")},
        [](bool) {});
  });
}

void Host::exportInBackground(std::function<void(const std::string& path, base::Error err)> done) {
  if (!opts_.ExportDiagnostics) return;
  std::lock_guard lock(exportsMu_);
  // The worker gets copies of everything it uses and never touches the host itself; the result
  // goes back through Post, where the flag decides whether done still runs. An empty path goes
  // with an error, and an empty error with a path.
  exports_.emplace_back([run = opts_.ExportDiagnostics, post = opts_.Post, alive = std::weak_ptr<bool>(alive_),
                         done = std::move(done)] {
    auto r = run();
    std::string path = r ? *r : std::string();
    base::Error err = r ? base::Error() : r.error();
    post([alive, done, path, err] {
      auto a = alive.lock();
      if (a && *a) done(path, err);
    });
  });
}

void Host::ImportLinks() {
  pickFiles(main_, i18n::T("dialog.links"), {i18n::T("dialog.links.filter"), {"txt", "csv"}}, true,
            [this](const std::vector<std::string>& files) {
              std::vector<std::string> links;
              for (const auto& path : files) {
                std::ifstream in(path, std::ios::binary);
                if (!in) {
                  logx::Warn("importing links",
                             {logx::Err(base::Errorf("desktop: opening %s: %s", path, std::strerror(errno)))});
                  // A file that cannot be opened or scanned is logged and skipped; links from the
                  // others are still added together.
                  continue;
                }
                auto found = linkscan::FromFile(path, in);
                if (!found) {
                  logx::Warn("importing links", {{"file", path}, logx::Err(found.error())});
                  continue;
                }
                links.insert(links.end(), found->begin(), found->end());
              }
              if (!links.empty()) openAdd(joinLines(links));
            });
}

void Host::OpenFile(const std::string& path) { shell_->Open(path, "opening a file"); }

void Host::OpenURL(const std::string& url) { shell_->OpenURL(url, "opening a link"); }

void Host::ShowInFolder(const std::string& path) { shell_->Reveal(path); }

void Host::ShowLogs() { shell_->Open(opts_.Dirs.Logs, "opening the logs"); }

QWindow* Host::settingsWindow() const {
  // Guards only the read of the pointer; the window itself belongs to the GUI thread.
  std::lock_guard lock(mu_);
  return settings_;
}

void Host::OpenSettings() {
  // Tells command that a window came up, so that it leaves the main one alone. Set before the
  // early returns, so an already open settings window counts too.
  opened_ = true;
  std::lock_guard lock(mu_);
  // At most one settings window exists; a second request brings the first to the front.
  if (settings_) {
    settings_->show();
    settings_->raise();
    settings_->requestActivate();
    return;
  }
  if (!opts_.MakeSettings) return;
  // The window's own Later takes follow-ups to it and drops them once it has closed; the
  // chosen folder comes back through it.
  settings::Page page{
      .Client = m_.Client.get(),
      .ChooseFolder =
          [this, alive = std::weak_ptr<bool>(alive_)](const std::string& start,
                                                      std::function<void(const std::string&)> done) {
            auto a = alive.lock();
            if (!a || !*a) return;
            pickFolder(settingsWindow(), i18n::T("settings.choose.title"), start, std::move(done));
          },
      .Identity = identities_.get(),
      .Sites = sites_.get(),
      // Where the system places windows, the floating card cannot be put anywhere.
      .SystemPlaces = QGuiApplication::platformName().startsWith("wayland"),
      .CopyText = [this](const std::string& text) { CopySecret(text); },
  };
  fillPanes(page, opts_.Panes);
  page.CheckForUpdates = [this] { CheckForUpdates(); };
  if (!opts_.Dirs.Logs.empty()) page.ShowLogs = [this] { ShowLogs(); };
  // The written zip is shown in its folder, as the note then says.
  page.ExportDiagnostics = [this](std::function<void(const std::string&, base::Error)> done) {
    exportInBackground([this, done = std::move(done)](const std::string& path, base::Error err) {
      // Reveal comes before done, so the folder has been asked for by the time the page reports
      // success.
      if (!err) shell_->Reveal(path);
      done(path, err);
    });
  };
  settings_ = opts_.MakeSettings(std::move(page));
  if (!settings_) return;
  settings_->setTitle(QString::fromStdString(i18n::T("settings.title")));
  // Closing forgets the window; the next opening builds a new one.
  settings_->installEventFilter(new CloseFilter(settings_, [this, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    if (!a || !*a) return true;
    std::lock_guard lock(mu_);
    // Deletion waits for the event loop, because this runs inside the window's own event handling.
    if (settings_) settings_->deleteLater();
    settings_ = nullptr;
    return true;
  }));
  settings_->show();
  settings_->requestActivate();
}

void Host::ShowAddWindow() {
  opened_ = true;
  // Built on first use and kept, so later calls skip the set-up and only show it.
  if (!add_ && opts_.MakeAdd) {
    add_ = opts_.MakeAdd();
    if (add_) {
      add_->setTitle(QString::fromStdString(i18n::T("add.label")));
      add_->resize(kAddWidth, addHeight_);
      add_->installEventFilter(new CloseFilter(add_, [this, alive = std::weak_ptr<bool>(alive_)] {
        auto a = alive.lock();
        if (!a || !*a) return true;
        // While the program quits, the window must really close; otherwise the false below would
        // hold it open.
        if (opts_.Quitting && opts_.Quitting()) return true;
        // The window stays; the dialog ends and the next frame hides it.
        m_.Adding = false;
        redrawAdd();
        return false;
      }));
      QObject::connect(add_, &QWindow::activeChanged, add_, [this, alive = std::weak_ptr<bool>(alive_)] {
        auto a = alive.lock();
        if (!a || !*a || !add_ || add_->isActive()) return;
        // The decision waits for a posted step that reads the flags as they are then: an open
        // folder dialog has set choosing_, and the add dialog survives the loss of focus.
        opts_.Post([this, alive] {
          auto a = alive.lock();
          if (!a || !*a) return;
          if (addShown_ && m_.Adding && !choosing_) m_.Adding = false;
          redrawAdd();
        });
      });
    }
  }
  if (!add_) return;
  // Marks the window as wanted, which also cancels a hide that redrawAdd has queued but not yet
  // run.
  addShown_ = true;
  add_->show();
  add_->raise();
  add_->requestActivate();
}

void Host::redrawAdd() {
  if (!add_ || !addShown_ || m_.Adding) return;
  // Lowered before posting, so that further redraws do not queue the same hide again.
  addShown_ = false;
  opts_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    if (!a || !*a) return;
    // The window may have been shown again since the step was posted; then it stays.
    if (!addShown_ && add_) add_->hide();
  });
}

void Host::addContentHeight(double height) {
  const int h = addHeight(height);
  // An unchanged height stops here, so repeated reports from the panel cause no further resizes.
  // With 104 stored, 104.3 does nothing and 120.6 resizes to 121.
  if (h == addHeight_) return;
  // Stored even when there is no window yet: ShowAddWindow uses it for the first size.
  addHeight_ = h;
  opts_.Post([this, alive = std::weak_ptr<bool>(alive_), h] {
    auto a = alive.lock();
    if (!a || !*a || !add_) return;
    add_->resize(kAddWidth, h);
  });
}

// --- the local API's desktop

void Host::Open(const model::Task& task) {
  // A file whose signature does not hold is never opened from outside the window.
  if (task.Signature && task.Signature->Status == model::kSignatureInvalid) {
    logx::Warn("opening a file", {{"task", task.ID}, logx::Err(base::New("desktop: the file's signature is invalid"))});
    return;
  }
  // The name and path are copied, because the caller's task may be gone when the step runs on the
  // GUI thread.
  post([this, name = task.Name, path = task.Path] {
    ask(main_,
        {.Kind = Question::Icon::kQuestion,
         .Text = i18n::T("open.confirm", {{"Name", name}}),
         .Detail = i18n::T("open.detail", {{"Path", path}}),
         .Accept = i18n::T("open.button"),
         .Cancel = i18n::T("open.cancel"),
         .AcceptDefault = false},
        [this, path](bool) { OpenFile(path); });
  });
}

void Host::Reveal(const model::Task& task) {
  post([this, path = task.Path] { shell_->Reveal(path); });
}

void Host::ShowAdd(const std::string& input, const std::map<std::string, std::string>& header,
                   const std::vector<model::Cookie>& cookies) {
  post([this, input, header, cookies] { m_.OpenAddCarrying(input, header, cookies); });
}

void Host::ShowBatch(const std::vector<std::string>& links, const std::map<std::string, std::string>& header,
                     const std::vector<model::Cookie>& cookies) {
  post([this, links, header, cookies] { m_.OpenBatchCarrying(links, header, cookies); });
}

// --- the program's own

void Host::command(std::function<void()> run) {
  post([this, run = std::move(run)] {
    // Cleared just before the command and read right after it, so only a window opened while run
    // executes keeps the main window from coming up.
    opened_ = false;
    run();
    if (!opened_) showMain();
  });
}

void Host::retitle() {
  if (add_) add_->setTitle(QString::fromStdString(i18n::T("add.label")));
  std::lock_guard lock(mu_);
  if (settings_) settings_->setTitle(QString::fromStdString(i18n::T("settings.title")));
}

void Host::openAdd(const std::string& text) {
  post([this, text] { m_.OpenAddWith(text); });
}

// Both prefixes are five characters long: "done/42" gives task 42 with reveal set, "task/42" the
// same task without it. Any other id leaves the task empty, and the lookup is skipped.
void Host::showNotified(const std::string& id) {
  std::string task;
  bool reveal = false;
  if (id.starts_with("done/")) {
    task = id.substr(5);
    reveal = true;
  } else if (id.starts_with("task/")) {
    task = id.substr(5);
  }
  post([this, task, reveal] {
    // Looked up inside the step, so the model is read on the GUI thread and the task's state is
    // current, not that of the moment the notification was sent.
    auto [t, found] = task.empty() ? std::pair<model::Task, bool>{} : m_.Task(task);
    std::error_code ec;
    // If the file has since been moved or deleted, the click falls through to the downloads page.
    // The error_code form of exists does not throw.
    if (reveal && found && t.Status == model::kStatusCompleted && !t.Path.empty() &&
        std::filesystem::exists(t.Path, ec)) {
      shell_->Reveal(t.Path);
      return;
    }
    m_.Page = viewmodel::kPageDownloads;
    // An unknown task leaves the current detail as it was.
    if (found) m_.Detail = t.ID;
    showMain();
  });
}

}  // namespace wendloft::desktop
