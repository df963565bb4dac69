/*
 * Turns a NodeSetup into the core's options, opens the core and wraps it in a Node. The wrapping
 * makes ownership shared, so the client, the event listener, the auditor and the close function
 * hold one object, which lives until the last of them is gone.
 */
#include "open_node.h"

#include <mutex>
#include <type_traits>

#include "base/format.h"
#include "core/node.h"
#include "i18n/i18n.h"
#include "logx/log.h"
#include "plugins/plugins.h"

namespace wendloft::desktop {

namespace {

// What the node hears of sleep, wake and the network.
template <class C>
class CoreEvents final : public client::systemEvents {
 public:
  explicit CoreEvents(std::shared_ptr<C> c) : c_(std::move(c)) {}
  void HoldForMetered(bool on) override { c_->HoldForMetered(on); }
  void NetworkChanged() override { c_->NetworkChanged(); }
  void Suspend() override { c_->Suspend(); }
  void Wake() override { c_->Wake(); }

 private:
  std::shared_ptr<C> c_;
};

// The interfaces C implements are tested at compile time. Without client::Client the core just
// opened is closed again and an error returned; without the auditor interface, audit stays null.
template <class C>
base::Result<Node> served(std::unique_ptr<C> opened) {
  std::shared_ptr<C> c = std::move(opened);
  auto once = std::make_shared<std::once_flag>();
  // The flag lives on the heap because close gets copied: every copy shares it, so Close runs once
  // and its error is logged once.
  auto close = [c, once] {
    std::call_once(*once, [&] {
      if (auto err = c->Close()) logx::Error("closing the node", {logx::Err(err)});
    });
  };
  if constexpr (std::is_base_of_v<client::Client, C>) {
    std::shared_ptr<client::importAuditor> audit;
    if constexpr (std::is_base_of_v<client::importAuditor, C>) audit = c;
    return Node{.client = c, .events = std::make_shared<CoreEvents<C>>(c), .audit = std::move(audit), .close = close};
  } else {
    close();
    return base::Fail(base::New("desktop: the download node does not serve the service interface yet"));
  }
}

}  // namespace

std::string UserAgent(std::string_view version) { return base::Sprintf("Wendloft/%s (+%s)", version, kProductURL); }

base::Result<Node> openCore(const NodeSetup& s) {
  core::NodeOptions o;
  o.Dir = s.DataDir;
  o.SaveDir = s.SaveDir;
  o.UserAgent = UserAgent(s.Version);
  o.Secrets = s.Secrets;
  o.AppVersion = s.Version;
  o.Language = [] { return i18n::Language(); };
  o.CheckPlugins = true;
  // The plugins that ship with the program, installed or updated at every start.
  o.AppPlugins = plugins::Bundled();
  o.Renderer = s.Renderer;
  o.CookieSources = s.CookieSources;
  // Runs after the fields above are filled, so it can override each of them, and before Open takes
  // the options.
  if (s.Tune) s.Tune(o);
  auto c = core::Open(std::move(o));
  if (!c) return base::Fail(c.error());
  return served(std::move(*c));
}

}  // namespace wendloft::desktop
