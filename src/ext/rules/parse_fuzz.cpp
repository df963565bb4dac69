// Rules files: any bytes, read as YAML and as JSON, load or fail with field errors, never
// crashing, overflowing the stack or expanding aliases without bound.
#include <cstdint>
#include <memory>
#include <string_view>

#include "ext/rules/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  static const auto m = [] {
    auto man = std::make_shared<manifest::Manifest>();
    man->ID = "acme.fuzz";
    man->Kind = "rules";
    man->Rules = "rules.yaml";
    man->Permissions.Browser = true;
    man->Handlers = {manifest::Handler{.ID = "album", .Choose = true}, manifest::Handler{.ID = "video"}};
    man->Settings = {manifest::Setting{.Key = "token", .Type = "text"}};
    return std::shared_ptr<const manifest::Manifest>(man);
  }();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (bool json : {false, true}) {
    auto r = rules::Parse(in, json, m);
    if (r) (void)r->Handlers();
  }
  return 0;
}
