// The desktop's proxy settings, read with the gsettings program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_addr.h"
#include "platform/proxy.h"

extern char** environ;

namespace wendloft::platform {
namespace {

// More output than one setting can hold; the child is stopped past it.
constexpr size_t kMaxOutput = 64 * 1024;

using Deadline = std::chrono::steady_clock::time_point;

// Runs the program with the arguments (never through a shell) and returns its
// standard output when it exits with 0 before the deadline.
std::optional<std::string> RunProgram(const GnomeProxyOptions& o, Deadline deadline,
                                      const std::vector<std::string>& args) {
  // The child gets a copy of this process's environment in which each entry of o.env replaces the
  // one of the same name. The "=" stays part of the compared name, so "LANG=C" removes "LANG=de"
  // but keeps "LANGUAGE=de".
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) env_store.emplace_back(*e);
  for (const std::string& extra : o.env) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& e) { return e.starts_with(name); });
    env_store.push_back(extra);
  }
  std::vector<char*> envp;
  // Pointers are taken only once env_store is complete: a later push_back could move the strings
  // and leave envp dangling. The same holds for argv_store below.
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store{o.program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the duplicate made on descriptor 1 does
  // not carry the flag, so standard output survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end before reading, or read would never report the end of
  // output while this process still held the pipe open.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }

  std::string output;
  bool ok = true;
  for (;;) {
    // Recomputed in each round, so that neither an interrupted call nor output arriving in small
    // pieces extends the deadline. Less than a whole millisecond left truncates to 0 and counts as
    // expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{.fd = out[0], .events = POLLIN, .revents = 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // 0 means that poll ran out of time; the output so far is then discarded.
    if (n <= 0) {
      ok = false;
      break;
    }
    char buf[4096];
    const ssize_t got = read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buf, static_cast<size_t>(got));
    if (output.size() > kMaxOutput) {
      ok = false;
      break;
    }
  }
  close(out[0]);
  // The kill comes before the wait, which would otherwise block on a child that is still running.
  if (!ok) kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped on failure as well, so that no zombie is left behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// Readers of the value texts that gsettings prints (GVariant text format).
class ValueText {
 public:
  // The object is a cursor: each reader consumes what it accepts from the front of s_. A reader
  // that fails may have consumed part of its input, so callers give up on nullopt instead of
  // trying another reader.
  explicit ValueText(std::string_view s) : s_(s) {}

  void SkipSpace() {
    while (!s_.empty() && (s_[0] == ' ' || s_[0] == '\t' || s_[0] == '\n' || s_[0] == '\r')) s_.remove_prefix(1);
  }
  bool AtEnd() {
    SkipSpace();
    return s_.empty();
  }
  // Takes the token whole or not at all, though the space before it is skipped either way.
  bool Eat(std::string_view token) {
    SkipSpace();
    if (!s_.starts_with(token)) return false;
    s_.remove_prefix(token.size());
    return true;
  }

  // 'text' or "text" with backslash escapes.
  std::optional<std::string> String() {
    SkipSpace();
    if (s_.empty() || (s_[0] != '\'' && s_[0] != '"')) return std::nullopt;
    const char quote = s_[0];
    s_.remove_prefix(1);
    std::string out;
    while (!s_.empty()) {
      char c = s_[0];
      s_.remove_prefix(1);
      // The closing quote is already consumed here. The other kind of quote is an ordinary
      // character, so "it's" in double quotes reads as it's.
      if (c == quote) return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (s_.empty()) return std::nullopt;
      c = s_[0];
      s_.remove_prefix(1);
      switch (c) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'v': out.push_back('\v'); break;
        case 'u':
        case 'U': {
          const size_t n = c == 'u' ? 4 : 8;
          if (s_.size() < n) return std::nullopt;
          std::uint32_t cp = 0;
          for (size_t i = 0; i < n; ++i) {
            const char h = s_[i];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            cp = cp * 16 + static_cast<std::uint32_t>(d);
          }
          s_.remove_prefix(n);
          AppendUTF8(out, cp);
          break;
        }
        // Covers the escaped quote and backslash, which stand for themselves.
        default: out.push_back(c); break;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  // A number, possibly after a type word ("uint32 8080").
  std::optional<std::int64_t> Integer() {
    SkipSpace();
    // At most one type word is dropped. The order of the list does not matter, since no entry is a
    // prefix of another.
    for (std::string_view type : {"byte ", "int16 ", "uint16 ", "int32 ", "uint32 ", "int64 ", "uint64 "}) {
      if (Eat(type)) break;
    }
    SkipSpace();
    bool negative = Eat("-");
    std::int64_t v = 0;
    size_t digits = 0;
    // Stopping at 18 digits keeps v within 64 bits. A 19th digit stays unread, and GetInteger then
    // rejects the text because AtEnd is false.
    while (!s_.empty() && s_[0] >= '0' && s_[0] <= '9' && digits < 18) {
      v = v * 10 + (s_[0] - '0');
      s_.remove_prefix(1);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return negative ? -v : v;
  }

  // ['a', 'b'], [] or @as [].
  std::optional<std::vector<std::string>> StringList() {
    Eat("@as");
    if (!Eat("[")) return std::nullopt;
    std::vector<std::string> out;
    // The empty list is settled before the loop, which demands a string first and after each
    // comma; "['a',]" is therefore refused.
    if (Eat("]")) return out;
    for (;;) {
      auto s = String();
      if (!s) return std::nullopt;
      out.push_back(std::move(*s));
      if (Eat("]")) return out;
      if (!Eat(",")) return std::nullopt;
    }
  }

 private:
  // Cuts the code point into groups of 6 bits behind a lead byte that tells the length. 0x20AC
  // takes the three-byte branch and becomes E2 82 AC.
  static void AppendUTF8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The unread rest; only a view, so the program's output must outlive the reader.
  std::string_view s_;
};

std::optional<std::string> GetString(const GnomeProxyOptions& o, Deadline d, const char* schema, const char* key) {
  auto text = RunProgram(o, d, {"get", schema, key});
  if (!text) return std::nullopt;
  ValueText v(*text);
  auto s = v.String();
  // AtEnd passes over the trailing newline; anything else left over means the output was not a
  // single string, and it is refused as a failed run is.
  if (!s || !v.AtEnd()) return std::nullopt;
  return s;
}

std::optional<std::int64_t> GetInteger(const GnomeProxyOptions& o, Deadline d, const char* schema,
                                       const char* key) {
  auto text = RunProgram(o, d, {"get", schema, key});
  if (!text) return std::nullopt;
  ValueText v(*text);
  auto n = v.Integer();
  if (!n || !v.AtEnd()) return std::nullopt;
  return n;
}

std::optional<std::vector<std::string>> GetStringList(const GnomeProxyOptions& o, Deadline d, const char* schema,
                                                      const char* key) {
  auto text = RunProgram(o, d, {"get", schema, key});
  if (!text) return std::nullopt;
  ValueText v(*text);
  auto list = v.StringList();
  if (!list || !v.AtEnd()) return std::nullopt;
  return list;
}

// Asks for the mode first and goes on only when it is "manual"; another mode or a failed read
// gives nullopt. After that, a setting that cannot be read no longer fails the whole result.
std::optional<ProxySettings> ReadGnome(const GnomeProxyOptions& o) {
  // One deadline is shared by all the runs below, up to eight of them, so time spent on one
  // setting leaves less for the rest.
  const Deadline d = std::chrono::steady_clock::now() + o.timeout;
  auto mode = GetString(o, d, "org.gnome.system.proxy", "mode");
  if (!mode || *mode != "manual") return std::nullopt;
  ProxySettings settings;
  struct Item {
    const char* protocol;
    const char* schema;
  };
  for (const Item& item : {Item{"http", "org.gnome.system.proxy.http"}, Item{"https", "org.gnome.system.proxy.https"},
                           Item{"socks", "org.gnome.system.proxy.socks"}}) {
    auto host = GetString(o, d, item.schema, "host");
    // A protocol without a host is left out, and the others are still read.
    if (!host || host->empty()) continue;
    // An unreadable port is written as 0. A host already in brackets fails ParseIP and is joined
    // as it stands: "[::1]" and 3128 give "[::1]:3128".
    auto port = GetInteger(o, d, item.schema, "port");
    // A bare IPv6 address goes in brackets so that its port can be told apart.
    std::string address = detail::ParseIP(*host) && host->find(':') != std::string::npos
                              ? detail::JoinHostPort(*host, std::to_string(port.value_or(0)))
                              : *host + ":" + std::to_string(port.value_or(0));
    if (!settings.Server.empty()) settings.Server += ";";
    // Builds a list such as "http=proxy:8080;socks=[::1]:1080".
    settings.Server += std::string(item.protocol) + "=" + address;
  }
  // Without a readable list Bypass stays empty and the servers found are still returned.
  if (auto ignore = GetStringList(o, d, "org.gnome.system.proxy", "ignore-hosts")) {
    for (const std::string& entry : *ignore) {
      if (!settings.Bypass.empty()) settings.Bypass += ";";
      settings.Bypass += entry;
    }
  }
  return settings;
}

}  // namespace

ProxySource GnomeProxySource(GnomeProxyOptions options) {
  // The closure owns the options, and each call runs the program afresh, so later changes to the
  // desktop settings are seen.
  return [o = std::move(options)]() { return ReadGnome(o); };
}

}  // namespace wendloft::platform
