/*
 * Turns a later start's arguments and working folder into one line of JSON and back, answering
 * malformed input with an error.
 */
#include "handover.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace wendloft::desktop {

std::string EncodeHandOver(const HandOver& h) {
  base::Json j = base::Json::object();
  j["args"] = h.args;
  j["cwd"] = h.cwd;
  return base::DumpJSON(j) + "\n";
}

base::Result<HandOver> DecodeHandOver(std::string_view line) {
  auto j = base::ParseJSON(line);
  if (!j) return base::Fail(j.error());
  if (!j->is_object()) return base::Fail(base::New("desktop: a hand-over that is not an object"));
  HandOver h;
  // A missing key or a wrongly typed value throws; both end in the same error.
  try {
    h.args = j->at("args").get<std::vector<std::string>>();
    h.cwd = j->at("cwd").get<std::string>();
  } catch (const std::exception&) {
    return base::Fail(base::New("desktop: a hand-over without its arguments"));
  }
  return h;
}

}  // namespace wendloft::desktop
