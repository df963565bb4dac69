// The first-run welcome wizard, Qt-free: its record (steps, the step shown, whether it is over,
// and the video tools' preparations started from it) and the rules its views follow. The
// desktop start-up makes the record while the welcome has not been completed and hands it to
// the main window; WelcomeBridge shows it to Qt Quick.
//
//   auto w = std::make_shared<welcome::Welcome>();
//   w->Done = [prefs] { prefs->SetWelcomed(); };
//   w->start(model);                  // the steps, once: two, or three with video tools
//   w->next(); ... w->finish();       // Over() from now on; Done has run
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/viewmodel/viewmodel.h"
#include "model/node.h"

namespace wendloft::welcome {

// The step keys (also the catalog keys of their labels).
inline constexpr std::string_view kStepFolder = "welcome.step.folder";
inline constexpr std::string_view kStepTools = "welcome.step.tools";
inline constexpr std::string_view kStepBrowser = "welcome.step.browser";

// How long a preparation started from the wizard may take.
inline constexpr std::chrono::seconds kPrepareTimeout{600};

// A tool's state on the video-tools step.
inline constexpr int toolReady = 0;
inline constexpr int toolPreparing = 1;
inline constexpr int toolFailed = 2;
inline constexpr int toolWaiting = 3;

// Bytes done and in total of a preparation.
struct Figures {
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool operator==(const Figures&) const = default;
};

// What the progress figure of a preparation draws.
enum class Figure {
  kBar,        // a bar and the whole percentage
  kFinishing,  // a spinner and "Preparing…": done has reached the total
  kBytes,      // a spinner and the bytes so far: no total
  kPreparing,  // a spinner and "Preparing…"
};
Figure FigureOf(std::int64_t done, std::int64_t total);
// done × 100 ÷ total, rounded down; 0 without a total.
int Percent(std::int64_t done, std::int64_t total);
// The text beside the figure: "33%", "Preparing…" or the bytes so far.
std::string FigureText(std::int64_t done, std::int64_t total);

// The step a preparation's progress is reported in: the whole percentage with a total, else
// the whole MiB done.
std::int64_t ProgressStep(std::int64_t done, std::int64_t total);
// Reduces a preparation's progress calls to the changes of ProgressStep; the first call is
// always one. Used on the preparing thread only.
class Reducer {
 public:
  // Whether the call is to be reported.
  bool Take(std::int64_t done, std::int64_t total);

 private:
  std::optional<std::int64_t> last_{};
};

// The connection code as shown: up to and including its last ":", then the token after it
// whole when it has at most 20 characters, else its first 8 characters, "…" and its last 8.
std::string ShortCode(std::string_view code);

// The build's store pages of the browser extension.
std::string ChromeStore();
std::string FirefoxStore();

// Shows a short note on the window.
using Toast = std::function<void(const std::string& text)>;

// The save folder as the folder step shows it (the home folder as "~").
std::string Folder(viewmodel::Model& m);
// "Change…": asks the desktop for a folder starting at the save folder; a picked folder is
// written into the node's settings, a refusal is a toast, and written runs after either; a
// cancelled dialog writes nothing.
void ChooseFolder(viewmodel::Model& m, Toast toast, std::function<void()> written = {});

// The display name of a tool and the catalog text that describes it.
std::string ToolName(std::string_view name);
std::string ToolDescription(std::string_view name);
// The theme icon of a tool; empty for a tool without one.
std::string ToolIcon(std::string_view name);

class Welcome : public std::enable_shared_from_this<Welcome> {
 public:
  Welcome();
  // Ends the preparations still running and waits for their threads.
  ~Welcome();
  Welcome(const Welcome&) = delete;
  Welcome& operator=(const Welcome&) = delete;

  // Called once when the wizard is finished or skipped; may be empty.
  std::function<void()> Done{};
  // The code that pairs the browser extension; empty, or returning an empty code: no card.
  std::function<std::string()> ConnectionCode{};

  std::vector<std::string> steps{};
  int step = 0;
  std::vector<model::Tool> tools{};
  // Preparations started from the video-tools step; made on the first retry.
  std::optional<std::map<std::string, bool>> installing{};
  std::optional<std::map<std::string, Figures>> progress{};
  std::optional<std::map<std::string, std::string>> failed{};

  bool Over() const { return over; }
  // Over from now on; Done runs once.
  void finish();
  // On the first call only: asks the node for its tools and builds the steps.
  void start(viewmodel::Model& m);
  const std::string& current() const;
  bool first() const { return step == 0; }
  bool last() const { return step + 1 >= static_cast<int>(steps.size()); }
  void next();
  void back();
  // "Skip" on the first step, "Get Started" on the last: finishes; else nothing.
  void skip();
  void getStarted();

  // The video-tools step reads the tools again.
  void readTools(viewmodel::Model& m);
  // Some tool is not available yet: the step's note shows.
  bool later() const;
  // The tool's state and, when failed, the failure's text.
  std::pair<int, std::string> state(const model::Tool& tool) const;
  // The figures of the tool's row.
  Figures figures(const model::Tool& tool) const;
  // The status line of the tool's row.
  std::string status(const model::Tool& tool) const;
  // The status line is an alarm (the danger colour): a failure other than the optional tool's
  // own one in the background.
  bool alarm(const model::Tool& tool) const;
  // "Try Again": prepares the tool again, in the background when the model posts.
  void retry(viewmodel::Model& m, const std::string& name);

  // The code as the browser step shows it; empty when there is none.
  std::string code() const;

 private:
  struct work;
  bool over = false;
  std::shared_ptr<work> work_;
};

}  // namespace wendloft::welcome
