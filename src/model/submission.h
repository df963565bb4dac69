// What front ends ask the node to download: one input or resource, or a batch of them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "model/cookie.h"
#include "model/resource.h"
#include "model/selection.h"
#include "model/task.h"

namespace wendloft::model {

struct Submission {
  std::string Input{};
  std::optional<model::Resource> Resource{};  // already resolved (then Input may be empty)
  std::string Handler{};                      // empty lets the node pick
  std::string Name{};
  Selection Options{};
  std::optional<model::Choice> Choice{};  // Options win where both name a key
  std::map<std::string, std::string> Header{};
  std::vector<Cookie> Cookies{};
  std::int64_t Connections = 0;
  std::optional<model::Proxy> Proxy{};
  std::string SaveDir{};
  model::Origin Origin{};  // set by the front end, not by the client
  std::optional<base::Time> StartAt{};
  std::string Engine{};  // an "ext:" protocol, over routing
};

// Links added together.
struct BatchSubmission {
  std::optional<std::vector<Submission>> Items{};  // written as null when absent
  std::string SaveDir{};
  std::string Folder{};  // the batch's own folder inside SaveDir
  bool Paused = false;
  model::Origin Origin{};
  std::optional<base::Time> StartAt{};  // wins over Paused
};

WL_JSON_DECLARE(Submission);
WL_JSON_DECLARE(BatchSubmission);

}  // namespace wendloft::model
