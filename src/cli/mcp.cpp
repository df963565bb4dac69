/*
 * Serves MCP over the standard streams and registers that server with AI tools. An install picks
 * one of two forms: a command entry that starts this program with "mcp", or an HTTP entry with the
 * URL and token from the endpoint file. Cursor and Claude Desktop get the entry merged into their
 * JSON settings by writeServer, while Claude Code is reached through its own command, either run
 * directly or printed for the user to run. Failures are printed as one error line and give exit
 * code 1.
 */
#include "cli/mcp.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/endpoint.h"
#include "base/file.h"
#include "base/format.h"
#include "client/remote/remote.h"
#include "i18n/i18n.h"
#include "mcp/stdio.h"
#include "platform/dirs.h"

extern char** environ;

namespace wendloft::cli {
namespace {

namespace fs = std::filesystem;
namespace mcpserver = ::wendloft::mcp;

// The most a settings file is read.
constexpr std::size_t kMaxSettings = 16 << 20;

// Stands in the printed command where the user puts the real token.
const char* const kTokenPlaceholder = "<MCP token>";

// Where "claude" lies on the search path; empty when nowhere.
std::string findOnPath(const std::string& name, const platform::Getenv& getenv) {
  std::string path = getenv("PATH");
  std::size_t start = 0;
  // The comparison includes the end so that an empty last entry counts. For "/usr/bin:" (9
  // characters) the second round starts at 9, finds an empty entry and looks in ".", the usual
  // meaning of an empty PATH entry; start then becomes 10 and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st {};
    // The check for a regular file is needed because a folder named claude can pass the X_OK test
    // too. Links are followed, so a linked program is found.
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
    start = end + 1;
  }
  return "";
}

// Runs the program with its streams joined to ours and waits for it.
base::Error runProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"claude"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid = -1;
  // The path from findOnPath holds a slash, so it is not searched for again. The error comes back
  // as the return value, not in errno.
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, av.data(), environ);
  if (rc != 0) return base::Errorf("claude: %s", base::ErrnoText(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait; giving up then would leave the child unreaped and its
    // result unknown.
    if (errno != EINTR) return base::Errorf("claude: %s", base::ErrnoText(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return base::Errorf("claude: exit status %d", WEXITSTATUS(status));
  return base::Errorf("claude: signal %d", WTERMSIG(status));
}

std::string commandLine(const std::vector<std::string>& args) {
  std::string out = "  claude";
  for (const auto& a : args) out += " " + shellQuote(a);
  return out;
}

// claude-code in the command form: its own command adds the server.
int claudeAdd(Run& r, const std::vector<std::string>& args) {
  std::string claude = findOnPath("claude", r.env().Getenv);
  if (claude.empty()) {
    // Without claude on the path nothing is installed, yet the printed instruction counts as
    // success.
    r.sout() << i18n::T("cli.mcp.run_this") << "\n" << commandLine(args) << "\n";
    return 0;
  }
  // The child writes to the same output; text still in our buffers would otherwise appear after
  // its own.
  r.sout().flush();
  r.serr().flush();
  if (auto err = runProgram(claude, args)) {
    r.errorLine(err.Text());
    return 1;
  }
  r.sout() << i18n::T("cli.mcp.installed", {{"Client", "Claude Code"}}) << "\n";
  return 0;
}

}  // namespace

std::string shellQuote(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t'\"$`\\") == std::string_view::npos) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

base::Result<std::string> selfPath() {
  std::error_code ec;
  // Asks the kernel instead of using argv[0], which may be a bare name or a relative path that an
  // AI tool could not start later.
  fs::path p = fs::canonical("/proc/self/exe", ec);
  if (ec) return base::Fail(base::Errorf("the program's path: %s", ec.message()));
  return p.string();
}

base::Result<std::string> mcpConfig(std::string_view client, const platform::Getenv& getenv) {
  auto home = platform::HomeDir(getenv);
  if (!home) return base::Fail(home.error());
  if (client == "cursor") return *home + "/.cursor/mcp.json";
  if (client == "claude-desktop") {
    std::string config = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one: with HOME=/h and "conf", the folder
    // is /h/.config.
    if (config.empty() || !config.starts_with("/")) config = *home + "/.config";
    return config + "/Claude/claude_desktop_config.json";
  }
  return base::Fail(base::New(i18n::T("cli.mcp.clients")));
}

base::Error writeServer(const std::string& path, const base::Json& entry) {
  // A link is followed: its target is what gets rewritten.
  std::error_code ec;
  std::string target = path;
  // The atomic write replaces the name it is given, so writing to the link itself would turn it
  // into a plain file and leave its target unchanged.
  if (fs::is_symlink(path, ec)) {
    // The weak form also accepts a link whose target does not exist yet.
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return base::Errorf("%s: %s", path, ec.message());
    target = resolved.string();
  }
  nlohmann::json doc = nlohmann::json::object();
  auto bytes = base::ReadFile(target, kMaxSettings);
  if (!bytes) {
    // Just a missing file may start from an empty object. After any other read error, going on
    // would overwrite settings that were never seen.
    if (!base::Is(bytes.error(), base::ErrNotExist)) return base::Errorf("%s: %s", path, bytes.error().Text());
  } else if (!bytes->empty()) {
    try {
      doc = nlohmann::json::parse(*bytes);
    } catch (const std::exception& e) {
      return base::Errorf("%s: %s", path, e.what());
    }
    if (!doc.is_object()) return base::Errorf("%s: not a JSON object", path);
  }
  // A value of another kind, such as a list, is replaced by an empty object, because indexing it
  // by name below would throw.
  if (!doc.contains("mcpServers") || !doc["mcpServers"].is_object()) doc["mcpServers"] = nlohmann::json::object();
  // Replaces an earlier wendloft entry as a whole, so no "command" is left beside a new "url". The
  // detour through text converts between the two JSON types.
  doc["mcpServers"]["wendloft"] = nlohmann::json::parse(base::DumpJSON(entry));
  // Invalid UTF-8 is written as the replacement character instead of throwing. Keys come out
  // sorted by name, not in the order the file had.
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string folder = fs::path(target).parent_path().string();
  if (!folder.empty()) {
    if (auto err = base::MakeDirs(folder, 0755)) return err;
  }
  // The entry may carry the bearer token, so the file ends up readable by its owner alone, even if
  // it was 0644 before.
  return base::WriteFileAtomic(target, text, 0600);
}

int mcp(Run& r, const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "install") return mcpInstall(r, {args.begin() + 1, args.end()});
  client::Client* node = r.env().Node;
  // Keeps a dialled client alive until serving ends; node merely points to it, or to the client of
  // the Env.
  std::unique_ptr<remote::Client> own;
  if (!node) {
    auto dir = DataDir(r.env().Getenv);
    if (!dir) return r.fail(dir.error());
    own = remote::Client::Dial(*dir, "mcp");
    node = own.get();
  }
  ::signal(SIGPIPE, SIG_IGN);  // a client gone shows as a failed write
  const std::string version = r.env().Version.empty() ? "dev" : r.env().Version;
  if (auto err = mcpserver::Run(base::Background(), *node, version)) {
    r.errorLine(err.Text());
    return 1;
  }
  return 0;
}

int mcpInstall(Run& r, const std::vector<std::string>& args) {
  OptionSet set("mcp install", r.serr());
  std::string client;
  bool http = false;
  set.Text("client", &client);
  set.Switch("http", &http);
  if (!set.Parse(args)) return 1;
  // Branches off before selfPath, since an HTTP entry does not need the program's path.
  if (http) return mcpInstallHTTP(r, client);
  auto self = selfPath();
  if (!self) {
    r.errorLine(self.error().Text());
    return 1;
  }
  if (client == "claude-code") {
    // The "--" ends claude's own options; what follows is the command it will start.
    return claudeAdd(r, {"mcp", "add", "--scope", "user", "wendloft", "--", *self, "mcp"});
  }
  auto file = mcpConfig(client, r.env().Getenv);
  if (!file) {
    r.errorLine(file.error().Text());
    return 1;
  }
  base::Json entry = {{"command", *self}, {"args", base::Json::array({"mcp"})}};
  if (auto err = writeServer(*file, entry)) {
    r.errorLine(err.Text());
    return 1;
  }
  r.sout() << i18n::T("cli.mcp.installed_at", {{"Path", *file}}) << "\n";
  return 0;
}

int mcpInstallHTTP(Run& r, const std::string& client) {
  auto dir = DataDir(r.env().Getenv);
  if (!dir) return r.fail(dir.error());
  auto ep = api::ReadEndpoint(*dir);
  // Checked before the client name, so without an HTTP server even an unknown client gets this
  // message. An unreadable endpoint file is treated like one without the MCP keys.
  if (!ep || ep->MCPURL.empty() || ep->MCPToken.empty()) {
    r.errorLine(i18n::T("cli.mcp.no_http"));
    return 1;
  }
  if (client == "claude-code") {
    // The token stays off other programs' argument vectors and off the screen.
    std::vector<std::string> args = {"mcp",      "add",       "--scope", "user", "--transport", "http",
                                     "wendloft", ep->MCPURL, "--header", std::string("Authorization: Bearer ") +
                                                                             kTokenPlaceholder};
    r.sout() << i18n::T("cli.mcp.http_run_this") << "\n"
             << commandLine(args) << "\n"
             << i18n::T("cli.mcp.token_where") << "\n";
    return 0;
  }
  // Refused here because mcpConfig knows this client and would give a path for it.
  if (client == "claude-desktop") {
    r.errorLine(i18n::T("cli.mcp.http_desktop"));
    return 1;
  }
  if (client != "cursor") {
    r.errorLine(i18n::T("cli.mcp.clients"));
    return 1;
  }
  auto file = mcpConfig(client, r.env().Getenv);
  if (!file) {
    r.errorLine(file.error().Text());
    return 1;
  }
  base::Json entry = {{"url", ep->MCPURL}, {"headers", {{"Authorization", "Bearer " + ep->MCPToken}}}};
  if (auto err = writeServer(*file, entry)) {
    r.errorLine(err.Text());
    return 1;
  }
  r.sout() << i18n::T("cli.mcp.installed_at", {{"Path", *file}}) << "\n";
  return 0;
}

}  // namespace wendloft::cli
