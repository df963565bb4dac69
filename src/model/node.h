// The node's summary and identity, and engines and external programs as front ends see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "model/error.h"

namespace wendloft::model {

// The node's running totals for status bars.
struct Overview {
  std::string NodeName{};
  std::int64_t Speed = 0;
  std::int64_t Running = 0;  // downloading or waiting in the queue (not scheduled ahead)
  std::int64_t Active = 0;   // downloading
  std::int64_t Paused = 0;
  std::int64_t FreeSpace = 0;
  std::int64_t SpeedLimit = 0;
  std::optional<base::Time> SpeedLimitUntil{};
  std::string SecretStore{};  // "keyring", "file" or empty
};

struct Capabilities {
  std::optional<std::vector<std::string>> Engines{};   // written as null when absent
  std::optional<std::vector<std::string>> Features{};  // written as null when absent
};

// The node's identity for clients of the local API.
struct NodeInfo {
  std::string ID{};
  std::string Name{};
  std::string ProtocolVersion{};
  std::string AppVersion{};
  std::string Platform{};
  bool Headless = false;
  model::Capabilities Capabilities{};
  std::int64_t FreeSpace = 0;
  std::optional<std::vector<std::string>> DownloadDirs{};  // written as null when absent
};

// An engine of a plugin that routing may send downloads to.
struct EngineInfo {
  std::string ID{};  // "ext:" + plugin ID + "/" + engine name
  std::string Plugin{};
  std::string Name{};
  std::vector<std::string> Accepts{};
  bool Remote = false;
};

// The state of an external program that the tool manager keeps.
struct Tool {
  std::string Name{};
  std::string Version{};
  std::string Path{};
  bool Managed = false;
  bool Optional = false;
  bool Preparing = false;
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  std::optional<model::Error> Error{};
};

WL_JSON_DECLARE(Overview);
WL_JSON_DECLARE(Capabilities);
WL_JSON_DECLARE(NodeInfo);
WL_JSON_DECLARE(EngineInfo);
WL_JSON_DECLARE(Tool);

}  // namespace wendloft::model
