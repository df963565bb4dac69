// A web engine page for tests: an off-the-record profile of its own, optionally the
// sniffer's script, and bounded waits that run the event loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "browser/page_evaler.h"
#include "browser/sniffer.h"

class QWebEnginePage;
class QWebEngineProfile;

namespace wendloft::browsertest {

// The bound of one wait on the engine: generous, for a busy machine with two cores.
inline constexpr std::chrono::milliseconds kWebWait{90'000};

class TestPage {
 public:
  // The sniffer's script, when given, is installed before anything loads.
  explicit TestPage(const browser::Sniffer* sniffer = nullptr);
  ~TestPage();
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;

  QWebEnginePage* Page() const { return page_; }
  browser::PageEvaler& Evaler() { return *evaler_; }

  // Loads the address; true once loading has finished with success within the bound.
  bool Load(const std::string& url, std::chrono::milliseconds bound = kWebWait);
  // Evaluates the expression in the top frame within the bound.
  base::Result<base::Json> Eval(const std::string& script, std::chrono::milliseconds bound = kWebWait);
  // The page's console messages so far.
  const std::vector<std::string>& Console() const { return console_; }
  // Called on each console message as it comes.
  void OnConsole(std::function<void(const std::string&)> fn) { on_console_ = std::move(fn); }

  // Runs the event loop until done() holds or the bound has passed; true when it holds.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWebWait);

 private:
  class ConsolePage;
  std::unique_ptr<QWebEngineProfile> profile_;
  QWebEnginePage* page_ = nullptr;  // owned; deleted before the profile
  std::unique_ptr<browser::PageEvaler> evaler_;
  std::vector<std::string> console_;
  std::function<void(const std::string&)> on_console_;
};

// Runs fn off the UI thread while the UI thread runs its events; its result.
template <class F>
auto OffUI(F fn) -> decltype(fn()) {
  auto f = std::async(std::launch::async, std::move(fn));
  if (!TestPage::WaitUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           3 * kWebWait)) {
    ADD_FAILURE() << "the call off the UI thread did not end in time";
  }
  return f.get();
}

}  // namespace wendloft::browsertest
