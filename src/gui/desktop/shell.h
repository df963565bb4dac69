// The system shell as the desktop program reaches it on Linux: files, folders and addresses
// open with xdg-open, run by argument vector on a thread of its own so that a slow handler
// never holds up the window; a path is revealed through the file manager's D-Bus service,
// else its folder is opened.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

class QObject;

namespace wendloft::desktop {

// Whether the address may go to the system's browser: an http or https URL with a host.
bool webAddress(std::string_view address);
// The argument xdg-open is given for a path: a path that begins with "-" gets "./" in front,
// so that it never reads as an option.
std::string pathArgument(std::string_view path);

class Shell {
 public:
  // The program that opens things, found on PATH.
  explicit Shell(std::string opener = "xdg-open");
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens the file or folder with the system's default program, in the background; a failure
  // is logged at warning level under the message.
  void Open(std::string path, std::string_view failure);
  // Opens an http or https address in the system's browser; any other address is refused
  // and logged under the message.
  void OpenURL(std::string address, std::string_view failure);
  // Shows the path selected in the file manager; when the file manager's service does not
  // answer, opens the folder that holds it. Call on the GUI thread.
  void Reveal(const std::string& path);

  // Waits until no opener started here is running, at most the limit; whether none is.
  bool WaitIdle(std::chrono::milliseconds limit) const;

  struct State;

 private:
  void run(std::string arg, std::string failure);

  std::string opener_;
  std::shared_ptr<State> state_;
  // Parent of the file manager calls still waiting: they end with the shell.
  std::unique_ptr<QObject> calls_;
};

}  // namespace wendloft::desktop
