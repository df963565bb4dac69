// Stand-ins for the page, the sniffer source, the host and the preferences of a window.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gui/browserwin/window.h"

namespace wendloft::browserwin::fake {

// A page that does nothing by itself: the flags are set by the test and no call changes them, so
// after "back" the value of back is still what the test chose. There is no lock, so one thread has
// to use it at a time.
class Web final : public browserwin::Web {
 public:
  bool back = false, forward = false, loading = false;
  std::string url;
  std::string agent = "Agent/1";
  std::vector<std::string> calls;  // "back", "forward", "reload", "stop", "load <url>"
  base::Error loadError{};

  bool CanGoBack() const override { return back; }
  bool CanGoForward() const override { return forward; }
  bool IsLoading() const override { return loading; }
  void GoBack() override { calls.push_back("back"); }
  void GoForward() override { calls.push_back("forward"); }
  void Reload() override { calls.push_back("reload"); }
  void Stop() override { calls.push_back("stop"); }
  base::Error LoadURL(const std::string& u) override {
    // The attempt is recorded even when it fails, but the address moves only on success, so with
    // loadError set URL() still gives the earlier page.
    calls.push_back("load " + u);
    if (!loadError) url = u;
    return loadError;
  }
  std::string URL() const override { return url; }
  std::string UserAgent() const override { return agent; }
};

// Answers every poll with the answer set last.
class Source final : public browserwin::Source {
 public:
  void Set(base::Result<browser::Snapshot> r) {
    std::lock_guard lock(mu_);
    answer_ = std::move(r);
  }
  int Polls() const {
    std::lock_guard lock(mu_);
    return polls_;
  }
  base::Result<browser::Snapshot> Poll(const base::Context&) override {
    std::lock_guard lock(mu_);
    // Failed answers count as polls too. The lock lets a test set the answer or read the count
    // while another thread polls.
    polls_++;
    return answer_;
  }

 private:
  mutable std::mutex mu_;
  // Until Set is called every poll fails, which stands for a page that has given no snapshot yet.
  base::Result<browser::Snapshot> answer_ = base::Fail(base::New("no snapshot"));
  int polls_ = 0;
};

// All requests go into one list, so a test can check their order across kinds, such as a copy
// followed by opening the settings.
class Host final : public browserwin::Host {
 public:
  std::vector<std::string> calls;
  void CopyText(const std::string& t) override { calls.push_back("copy " + t); }
  void OpenExternal(const std::string& u) override { calls.push_back("external " + u); }
  void OpenSettings() override { calls.push_back("settings"); }
  void ShowDownloads() override { calls.push_back("downloads"); }
};

// Saves take effect at once, and panelSaves keeps each saved value, so a test can tell a repeated
// save from none.
class Prefs final : public browserwin::Prefs {
 public:
  bool panel = true;
  std::string profile;
  std::vector<bool> panelSaves;
  bool BrowserPanel() const override { return panel; }
  std::string BrowserProfile() const override { return profile; }
  void SetBrowserPanel(bool on) override {
    panel = on;
    panelSaves.push_back(on);
  }
  void SetBrowserProfile(const std::string& id) override { profile = id; }
};

// Steps posted from any thread, run by the test on its own.
class Posts {
 public:
  // The returned function holds a plain pointer to this object, which must therefore outlive
  // whoever posts through it.
  std::function<void(std::function<void()>)> Fn() {
    return [this](std::function<void()> step) {
      std::lock_guard lock(mu_);
      steps_.push_back(std::move(step));
    };
  }
  // Runs what has been posted; how many steps ran.
  int Run() {
    std::deque<std::function<void()>> steps;
    {
      std::lock_guard lock(mu_);
      // The queue is emptied under the lock but run without it, so a step may post again without a
      // deadlock. What it posts waits for the next Run: with two steps queued, one of which posts
      // a third, this Run returns 2 and the next returns 1.
      steps.swap(steps_);
    }
    for (auto& s : steps) s();
    return static_cast<int>(steps.size());
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> steps_;
};

}  // namespace wendloft::browserwin::fake
