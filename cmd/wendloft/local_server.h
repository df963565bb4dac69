// The desktop program's one HTTP server: the node's local API on 127.0.0.1, and MCP
// over HTTP at /mcp, with the endpoint file "api.json" through which the user's other
// programs find it, kept in step with the port, the tokens and the MCP switch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/server.h"
#include "base/error.h"
#include "client/client.h"
#include "nativehost/nativehost.h"
#include "prefs.h"

namespace wendloft::desktop {

inline constexpr std::string_view kMCPPath = "/mcp";

// The Chromium IDs of the program's own browser extension: the ones its host manifests
// let in.
inline constexpr auto& kChromeExtensionIDs = nativehost::kChromiumExtensionIDs;

// Whether a request's Origin may call the API: any Firefox-family extension, or one
// of the program's own Chromium extensions.
bool extensionOrigin(std::string_view origin);

// The window for the desktop routes when the server starts before it: a call waits
// until Set names the window, up to a bound, then reaches it. A call that found no
// window by then, or after Close, does nothing (ImportCookies answers
// "node.no_desktop").
class LateDesktop final : public api::Desktop {
 public:
  explicit LateDesktop(std::chrono::milliseconds wait) : wait_(wait) {}
  // The window, which outlives every call that reaches it.
  void Set(api::Desktop* window);
  // Calls waiting return at once; later calls find no window.
  void Close();

  base::Result<model::CookieImportResult> ImportCookies(const base::Context& ctx,
                                                        const model::CookieImport& import) override;
  void Open(const model::Task& task) override;
  void Reveal(const model::Task& task) override;
  void ShowAdd(const std::string& input, const std::map<std::string, std::string>& header,
               const std::vector<model::Cookie>& cookies) override;
  void ShowBatch(const std::vector<std::string>& links, const std::map<std::string, std::string>& header,
                 const std::vector<model::Cookie>& cookies) override;

 private:
  // The window once set, or none when the wait ran out or the door closed.
  api::Desktop* window(const char* call);

  const std::chrono::milliseconds wait_;
  std::mutex mu_;
  std::condition_variable cv_;
  api::Desktop* window_ = nullptr;
  bool closed_ = false;
};

// How long a desktop route waits for a window made after the server.
inline constexpr std::chrono::seconds kLateDesktopWait{30};

struct LocalOptions {
  std::string Version{};  // the program's version
  std::string NodeID{};   // the node's identity
  api::Desktop* Desktop = nullptr;  // outlives the server
  // The window comes after the server, through SetDesktop; until then the desktop
  // routes wait for it (Desktop is not used).
  bool DesktopLater = false;
  // Serves /mcp while MCP over HTTP is on; none: the MCP server over HTTP, reaching the
  // node through this very server as an MCP client.
  api::Handler MCP{};
};

class Local {
 public:
  // Makes the API server and starts listening on the preferred port, else on a free
  // one (Problem then tells why); an endpoint file left by an earlier run is removed
  // first, and the new one is written once it listens. The MCP server's client is made
  // only then, so that it never reads the old file. The client must outlive the server.
  static std::unique_ptr<Local> New(client::Client& c, std::string dir, std::shared_ptr<Prefs> prefs,
                                    LocalOptions opts);
  ~Local();  // stop()
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;

  // The server's one handler.
  api::Response ServeHTTP(const api::Request& req) const;
  // What the server asks of a request's head before it reads the body: the API's gate,
  // or the MCP guard on /mcp.
  std::optional<api::Response> Gate(const api::Request& head) const;

  // The port listened on now; 0 when none ever listened.
  int Port() const;
  // What went wrong at the last start, if anything.
  base::Error Problem() const;
  // The preferred port.
  int ChosenPort() const;
  // A port from 1024 to 65535: stored, the server restarted on it, Problem returned.
  // Any other: "settings.invalid" and nothing changes.
  base::Error SetPort(int port);
  std::string Token() const;
  // A new API token, in force from the next request on; when it cannot be stored the
  // old one stays in force and the error is returned.
  base::Result<std::string> ResetToken();
  // "wendloft:<port>:<token>", the text that pairs the browser extension.
  std::string ConnectionCode() const;
  bool MCPEnabled() const;
  void SetMCPEnabled(bool on);
  // The MCP address while MCP over HTTP is served; else empty.
  std::string MCPURL() const;
  std::string MCPToken() const;
  base::Result<std::string> ResetMCPToken();

  // The window for the desktop routes of a server made with DesktopLater; it must
  // outlive the server or its stop.
  void SetDesktop(api::Desktop* window);

  // Releases the desktop routes still waiting for a window, removes the endpoint
  // file, then closes the server. Later calls do nothing.
  void stop();

 private:
  Local(std::string dir, std::shared_ptr<Prefs> prefs, LocalOptions opts);
  // With mu_ held.
  void start();
  void writeEndpoint();

  std::string dir_;
  std::shared_ptr<Prefs> prefs_;
  // The MCP server's way to the node; outlives the handler in mcp_.
  std::unique_ptr<client::Client> mcpNode_;
  LocalOptions opts_;
  LateDesktop late_{kLateDesktopWait};
  // What serves /mcp; made once the endpoint file names this server, none before.
  std::atomic<std::shared_ptr<const api::Handler>> mcp_;
  std::unique_ptr<api::Server> node_;
  mutable std::mutex mu_;
  std::unique_ptr<api::Listener> srv_;
  int port_ = 0;
  base::Error problem_;
  bool stopped_ = false;
};

}  // namespace wendloft::desktop
