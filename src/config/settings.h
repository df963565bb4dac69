// The node's settings record: defaults, upgrade of stored records, validation, and the small
// pure functions other parts ask of it (proxy rules, speed schedule, post-processing plan).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "model/kind.h"
#include "model/resource.h"
#include "model/route.h"
#include "model/selection.h"

namespace wendloft::config {

inline constexpr std::int64_t kSchema = 2;
inline constexpr std::int64_t kDefaultBTPort = 51735;

inline constexpr std::int64_t kMaxActive = 20;
inline constexpr std::int64_t kMaxConnections = 64;
inline constexpr std::int64_t kMaxSeedMinutes = 1440;
inline constexpr size_t kMaxMethods = 1000;
inline constexpr size_t kMaxChoices = 2000;
inline constexpr size_t kMaxSpeedPeriods = 20;
inline constexpr size_t kMaxProxyRules = 100;
inline constexpr size_t kMaxRoutes = 100;
inline constexpr size_t kMaxDisabledHandlers = 2000;
inline constexpr size_t kMaxExtensions = 500;
inline constexpr size_t kMaxExtensionSettings = 100;
inline constexpr size_t kMaxPostSteps = 50;

// A weekly period whose limit takes the place of SpeedLimit (wall-clock times, local zone).
struct SpeedPeriod {
  std::vector<std::int64_t> Days{};  // 0 Sunday .. 6 Saturday
  std::int64_t From = 0;             // minute of the day, 0..1439
  std::int64_t To = 0;               // 0..1440; at or before From ends on the next day
  std::int64_t Limit = 0;            // bytes per second; 0 is no limit
  bool Off = false;

  [[nodiscard]] base::Error Check() const;
  // The occurrence of the period that contains the moment (start, end), if any.
  std::optional<std::pair<base::Time, base::Time>> Span(base::Time t) const;
};

// A proxy for a domain and its subdomains.
struct ProxyRule {
  std::string Domain{};  // in the normal form of Domain()
  model::Proxy Proxy{};  // written beside "domain" as "mode" and "url"

  [[nodiscard]] base::Error Check() const;
};

struct PostStep {
  std::string ID{};  // "verify", "extract", "classify"
  bool On = false;
};

struct ExtractSettings {
  bool DeleteArchive = false;
};

inline constexpr std::string_view kStepVerify = "verify";
inline constexpr std::string_view kStepExtract = "extract";
inline constexpr std::string_view kStepClassify = "classify";

struct Settings {
  std::string SaveDir{};
  std::int64_t MaxActive = 0;
  std::int64_t Connections = 0;  // 0 is "smart"
  std::int64_t SpeedLimit = 0;
  std::vector<SpeedPeriod> SpeedSchedule{};
  model::Proxy Proxy{};
  std::vector<ProxyRule> ProxyRules{};
  std::vector<model::RouteRule> Routes{};
  bool Classify = false;
  std::map<model::FileKind, std::string> Folders{};
  bool VerifySignatures = false;
  std::vector<PostStep> PostSteps{};
  ExtractSettings Extract{};
  std::int64_t BTPort = 0;  // 0 stands for 51735
  std::int64_t SeedMinutes = 0;
  bool TrustAgents = false;
  bool NoPluginTools = false;
  bool PluginDebug = false;
  std::map<std::string, std::string> Methods{};           // site -> handler ID
  std::map<std::string, model::Selection> Choices{};      // ChoiceKey -> picks
  bool AutoChoose = false;
  std::vector<std::string> DisabledHandlers{};
  std::map<std::string, std::map<std::string, std::string>> Extensions{};  // plugin -> key -> value
  std::int64_t Schema = 0;

  // The first field out of its range, as a "config: " error.
  [[nodiscard]] base::Error Validate() const;
  // What a new save folder must be besides: absolute, not the root of the file system
  // (the command line and AI tools may write anywhere inside it), and free of control
  // characters. Asked of every change, not of records already stored.
  [[nodiscard]] base::Error CheckNewSaveDir() const;
  // The proxy rule that covers the host (the longest matching domain), if any.
  std::optional<ProxyRule> ProxyFor(std::string_view host) const;
  // The speed limit in force at the moment and when it stops (zero time: no end).
  std::pair<std::int64_t, base::Time> Limit(base::Time t) const;
  // The user's post-processing steps with the defaults merged in.
  std::vector<PostStep> PostPlan() const;
  // Whether the step is on in the plan.
  bool PostOn(std::string_view id) const;
  // Folders while Classify is on; none otherwise.
  std::optional<std::map<model::FileKind, std::string>> FoldersIfClassifying() const;
};

// The default record with the caller's save folder.
Settings Defaults(std::string save_dir);
// A stored record brought to the current schema.
Settings Upgrade(Settings s);
// Checks one proxy choice. The URL is quoted with its user information redacted.
[[nodiscard]] base::Error CheckProxy(std::string_view mode, std::string_view url);
// The normal form of a typed domain: no scheme, user info, port, path or leading "*.", lower case.
std::string Domain(std::string_view text);
// The key under which Choices remembers picks for a method and a site.
std::string ChoiceKey(std::string_view handler_id, std::string_view site);

WL_JSON_DECLARE(SpeedPeriod);
WL_JSON_DECLARE(ProxyRule);
WL_JSON_DECLARE(PostStep);
WL_JSON_DECLARE(ExtractSettings);
WL_JSON_DECLARE(Settings);

// Whether dir lies within folder (or is the folder), both absolute: as written and with
// the links of their existing parts resolved, so that a link inside the folder that leads
// out of it does not count. Reads the file system.
bool Within(std::string_view folder, std::string_view dir);

}  // namespace wendloft::config
