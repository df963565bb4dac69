// Qt's dialogs as the desktop program shows them: window-modal over their owner, answering
// through a callback on the GUI thread, and silent when cancelled or closed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QColor;
class QWindow;

namespace wendloft::desktop {

// A file filter: its name and the extensions it lets through, without dots.
struct Filter {
  std::string Name;
  std::vector<std::string> Extensions;
};

// A folder picker opened at start; the answer gets the folder when exactly one was chosen,
// then closed runs however the picker ended.
void pickFolder(QWindow* owner, const std::string& title, const std::string& start,
                std::function<void(const std::string&)> answer, std::function<void()> closed = {});
// A file picker; the answer gets the chosen files, at least one.
void pickFiles(QWindow* owner, const std::string& title, const Filter& filter, bool several,
               std::function<void(const std::vector<std::string>&)> answer);

// A message box with two buttons.
struct Question {
  enum class Icon { kWarning, kQuestion, kInformation };
  Icon Kind = Icon::kQuestion;
  std::string Text;
  std::string Detail{};
  std::string Accept;  // the button that answers
  std::string Cancel{};  // empty: a box with one button
  bool AcceptDefault = true;
  std::optional<std::string> Check{};  // a checkbox, unchecked at first
};
// Shows the box; the answer runs when the accepting button was pressed, with the checkbox's
// state (false without one).
void ask(QWindow* owner, const Question& q, std::function<void(bool checked)> answer);

// The colours Qt's dialogs are drawn in, from the theme.
struct DialogColors {
  const QColor& Window;
  const QColor& Surface;
  const QColor& Text;
  const QColor& Muted;
  const QColor& Accent;
  const QColor& Border;
};
// Sets the application's widget palette (Fusion style) to the colours.
void paintDialogs(const DialogColors& c);

}  // namespace wendloft::desktop
