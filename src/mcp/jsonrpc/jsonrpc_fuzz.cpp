// Lines from outside: decoding never throws, every failure carries a JSON-RPC code, and a
// decoded message's answer encodes to a line that decodes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/jsonrpc/jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  jsonrpc::Decoded d = jsonrpc::Decode(in);
  if (!d.Msg) {
    if (d.Err.Code >= 0) std::abort();
    auto back = jsonrpc::Decode(jsonrpc::EncodeError(d.ID, d.Err));
    if (!back.Msg || !back.Msg->Error || back.Msg->Error->Code != d.Err.Code) {
      if (!d.ID.is_null()) std::abort();  // an answer needs an id to decode
    }
    return 0;
  }
  if (d.Msg->IsRequest()) {
    auto back = jsonrpc::Decode(jsonrpc::EncodeResult(*d.Msg->ID, d.Msg->Params));
    if (!back.Msg || !back.Msg->IsAnswer() || *back.Msg->ID != *d.Msg->ID) {
      std::fprintf(stderr, "answer does not decode\n");
      std::abort();
    }
  }
  return 0;
}
