/*
 * Turns a command line into a desktop entry that is run at login, and takes that entry away again.
 * For settles the path and name once, Set passes each argument through ExecArg before it touches
 * the disk, and Enabled asks the file system on each call, so no on/off state is kept in memory.
 */
#include "platform/autostart.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "platform/dirs.h"

namespace wendloft::platform {

base::Result<Autostart> Autostart::For(std::string id, std::string name, const Getenv& env) {
  std::string config = env("XDG_CONFIG_HOME");
  // A relative value is treated like an unset one: the entry then goes under .config in the home
  // folder.
  if (config.empty() || config[0] != '/') {
    auto home = HomeDir(env);
    if (!home) return base::Fail(home.error());
    config = base::Join(*home, ".config");
  }
  return Autostart(base::Join(config, "autostart", id + ".desktop"), std::move(name));
}

bool Autostart::Enabled() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::Result<std::string> ExecArg(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  // An empty argument needs the quotes, or it would vanish from the command line.
  bool quote = arg.empty();
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::Fail(base::Errorf("autostart: %q cannot stand in a desktop entry", arg));
    }
    if (kReserved.find(c) != std::string_view::npos) quote = true;
  }
  for (char c : arg) {
    // Inside quotes these four take a backslash, which the loop below then doubles: $HOME becomes
    // \$HOME, then \\$HOME, and only then gets its quotes.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (!quote) return out;
  // The string escape of the entry's values comes on top of the quoting.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return "\"" + escaped + "\"";
}

base::Error Autostart::Set(bool on, const std::vector<std::string>& argv) const {
  if (!on) {
    if (auto err = base::Remove(path_); err && !base::Is(err, base::ErrNotExist)) return err;
    return {};
  }
  std::string exec;
  // All arguments are converted before anything is written, so a refused one leaves the existing
  // entry as it was.
  for (const auto& a : argv) {
    auto q = ExecArg(a);
    if (!q) return q.error();
    exec += (exec.empty() ? "" : " ") + *q;
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + exec +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (auto err = base::MakeDirs(base::Dir(path_), 0755)) return err;
  return base::WriteFileAtomic(path_, text, 0644);
}

}  // namespace wendloft::platform
