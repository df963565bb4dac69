// How cookies leave the program on a plugin's behalf: the cookie scope of each plugin call,
// and the hand-outs for HTTP requests, programs and page renders, all through the gate.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "core/cookiegrant/cookiegrant.h"
#include "ext/manifest/manifest.h"
#include "ext/rules/rules.h"
#include "model/cookie.h"
#include "model/extension.h"

namespace wendloft::plugins {

// Who is asking inside one plugin call.
struct cookieScope {
  std::string plugin{};
  std::vector<std::string> granted{};  // the cookie domains of the granted permissions, as listed
  std::string task{};
  std::vector<std::shared_ptr<const cookiegrant::Source>> sources{};  // the task's cookies, when it has any
  std::function<std::vector<manifest::Address>()> addrs{};            // the addresses the user typed
};

// A child of ctx carrying a new scope (it replaces any outer one); everything is copied.
base::Context withScope(const base::Context& ctx, std::string_view plugin, std::string_view task,
                        const std::vector<model::Cookie>& taskCookies, const model::ExtensionPermissions& granted,
                        std::function<std::vector<manifest::Address>()> addrs = {});
// The scope of the call ctx belongs to, or null outside plugin calls.
const cookieScope* scopeOf(const base::Context& ctx);

// The gate's cookies for the scope of ctx; none without a scope or URL.
std::vector<model::Cookie> hand(const cookiegrant::Gate& gate, const base::Context& ctx, const base::URL* url,
                                std::string_view purpose);
// The Cookie header text of a plugin request ("fetch"); empty when none.
std::string cookieHeader(const cookiegrant::Gate& gate, const base::Context& ctx, const base::URL& url);
// The cookies for a program a plugin runs ("exec"); none for a URL that does not parse or has no host.
std::vector<model::Cookie> execCookies(const cookiegrant::Gate& gate, const base::Context& ctx, std::string_view url);

// A page renderer that can set cookies in its view before the page loads.
class CookieRenderer : public rules::Renderer {
 public:
  virtual base::Result<std::string> RenderCookies(const base::Context& ctx, std::string_view url,
                                                  const std::vector<model::Cookie>& cookies) = 0;
};

// The renderer plugins get: with the granted cookies ("render") when there are any.
class signedRenderer final : public rules::Renderer {
 public:
  signedRenderer(std::shared_ptr<CookieRenderer> cr, std::shared_ptr<const cookiegrant::Gate> gate)
      : cr_(std::move(cr)), gate_(std::move(gate)) {}
  base::Result<std::string> Render(const base::Context& ctx, std::string_view url) override;

 private:
  std::shared_ptr<CookieRenderer> cr_;
  std::shared_ptr<const cookiegrant::Gate> gate_;
};

// The plugin's revoked domains (sorted) that equal the normalised form of an entry of the list.
std::vector<std::string> revokedCookies(const cookiegrant::Grants& grants, std::string_view plugin,
                                        const std::vector<std::string>& domains);

// Records a sign-in state imported from a browser: no plugin, purpose "import", source
// "import:" + browser. The storage error is returned as it stands.
base::Error recordCookieImport(cookiegrant::Audit& audit, std::string_view browser, std::string_view domain);

}  // namespace wendloft::plugins
