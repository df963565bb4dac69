/*
 * Loads the web engine's library at first need and forwards page addresses to it. The first
 * LazyLauncher::Open calls LoadWebModule, which looks beside the running program, then has the
 * module make the real launcher. Later calls go straight to that launcher.
 */
#include "web_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "i18n/i18n.h"
#include "logx/log.h"

namespace wendloft::desktop {

const WebModule* LoadWebModule() {
  static std::once_flag once;
  static const WebModule* loaded = nullptr;
  // A failed load also uses up the flag: there is no second try, and later callers get null.
  std::call_once(once, [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      logx::Error("loading the web engine", {{"err", "the program's path: " + ec.message()}});
      return;
    }
    const std::string path = (self.parent_path() / kWebModuleFile).string();
    // The handle is never closed, since the returned WebModule and its functions live inside the
    // library.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = ::dlerror();
      logx::Error("loading the web engine", {{"path", path}, {"err", why != nullptr ? why : "unknown"}});
      return;
    }
    using entry = const WebModule* (*)();
    auto fn = reinterpret_cast<entry>(::dlsym(h, kWebModuleEntry));
    if (fn == nullptr) {
      logx::Error("loading the web engine", {{"path", path}, {"err", "no entry"}});
      return;
    }
    loaded = fn();
    logx::Info("the web engine loaded", {{"path", path}});
  });
  return loaded;
}

void LazyLauncher::Open(const std::string& address) {
  if (!real_) {
    const WebModule* m = LoadWebModule();
    if (m == nullptr) {
      const std::string title = i18n::T("browser.title");
      const std::string text = browser::ErrNoEngine.Text();
      if (Alert) {
        Alert(title, text);
      } else {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
      }
      return;
    }
    // The module copies the parts here, so fill them in before the first Open.
    real_ = m->NewLauncher(*this);
  }
  real_->Open(address);
}

}  // namespace wendloft::desktop
