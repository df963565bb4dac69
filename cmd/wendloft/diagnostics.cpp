/*
 * Gathers what a diagnostics zip needs and hands it to diag::Export, returning the zip's path or
 * the first error met. The client supplies the settings, which decide the target folder, and the
 * node data, which reaches the writer through a thin adapter. Before anything is written, the
 * tokens, connection code, push secrets and proxy passwords are collected into one scrubber, so a
 * new kind of secret must be added to that list before the export call.
 */
#include "diagnostics.h"

#include <ctime>
#include <filesystem>

#include "base/format.h"
#include "base/path.h"
#include "client/client.h"
#include "core/vault/vault.h"
#include "i18n/i18n.h"
#include "local_server.h"
#include "logx/log.h"
#include "prefs.h"
#include "secret/secret.h"

namespace wendloft::desktop {

namespace {

#if defined(__aarch64__)
constexpr const char* kPlatform = "linux/arm64";
#else
constexpr const char* kPlatform = "linux/amd64";
#endif

// The summary's view of the node, through its client.
class clientNode final : public diag::Node {
 public:
  // Borrows the client; it must outlive this object, which exportDiagnostics ensures by keeping
  // the node on its own stack.
  explicit clientNode(client::Client& c) : c_(c) {}
  std::vector<model::Task> Tasks() override { return c_.Tasks(); }
  std::vector<model::Batch> Batches() override { return c_.Batches(); }
  model::Overview Overview() override { return c_.Overview(); }
  std::vector<model::PushChannel> PushChannels() override { return c_.PushChannels(); }
  std::vector<model::Tool> Tools() override { return c_.Tools(); }
  config::Settings Settings() override { return c_.Settings(); }

 private:
  client::Client& c_;
};

}  // namespace

std::string DiagnosticsName(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The name takes 40 characters and a terminator, well inside 64.
  char buf[64];
  std::strftime(buf, sizeof buf, "Wendloft-diagnostics-%Y%m%d-%H%M%S.zip", &tm);
  return buf;
}

diag::Scrubber scrubberFor(const std::string& home, std::shared_ptr<secret::Store> store,
                           std::vector<std::string> secrets, const config::Settings& settings) {
  // Without a store an empty one stands in: it knows no password.
  if (!store) store = std::make_shared<secret::Memory>();
  // The vault takes over this function's reference to the store; the passwords it finds are
  // appended, so the caller's secrets keep their positions.
  vault::Vault v(std::move(store));
  for (auto& p : v.ProxySecrets(settings)) secrets.push_back(std::move(p));
  return {.Secrets = std::move(secrets), .Home = home};
}

base::Result<std::string> exportDiagnostics(const DiagnosticsSetup& s) {
  if (!s.Client) return base::Fail(base::New("diagnostics: no node"));
  // One snapshot serves both the folder choice and the proxy passwords below.
  const config::Settings settings = s.Client->Settings();
  const std::string dir = !settings.SaveDir.empty() ? settings.SaveDir : s.Downloads;
  if (dir.empty()) return base::Fail(base::New("diagnostics: no folder to write to"));
  std::error_code ec;
  // The error_code form reports failure instead of throwing, and a folder that already exists is
  // no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail(base::Errorf("diagnostics: creating %s: %s", dir, ec.message()));
  const auto now = s.Clock ? s.Clock->Now() : std::chrono::system_clock::now();
  const std::string path = base::Join(dir, DiagnosticsName(now));

  std::vector<std::string> secrets;
  if (s.Preferences) {
    secrets.push_back(s.Preferences->APIToken());
    secrets.push_back(s.Preferences->MCPToken());
  }
  if (s.Server) secrets.push_back(s.Server->ConnectionCode());
  if (s.Secrets) {
    // Push secrets are looked up by channel ID, so the IDs are collected first.
    std::vector<std::string> ids;
    for (const auto& c : s.Client->PushChannels()) ids.push_back(c.ID);
    vault::Vault v(s.Secrets);
    for (auto& value : v.PushValues(ids)) secrets.push_back(std::move(value));
  }
  const diag::Scrubber scrubber = scrubberFor(s.Home, s.Secrets, std::move(secrets), settings);

  clientNode node(*s.Client);
  const base::Clock& clock = s.Clock ? *s.Clock : base::RealClock();
  if (auto err = diag::Export(path, s.Logs, node, s.Version, kPlatform, i18n::Language(), scrubber, clock)) {
    return base::Fail(err);
  }
  logx::Info("diagnostics exported", {{"path", path}});
  return path;
}

}  // namespace wendloft::desktop
