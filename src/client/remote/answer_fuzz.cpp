// Answers of the local API as the remote client decodes them: any status and body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/remote/remote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = 100 + (data[0] | (data[1] << 8)) % 500;
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  wendloft::base::Json result;
  (void)wendloft::remote::decodeAnswer("GET", "/v1/tasks", status, "status", body, &result);
  (void)wendloft::remote::decodeAnswer("POST", "/v1/batches", status, "status", body, nullptr);
  return 0;
}
