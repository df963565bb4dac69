// Stored and received JSON records: decoding never fails hard, and a record that decodes
// writes a text that decodes again to the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_codec.h"
#include "model/error.h"
#include "model/option.h"
#include "model/resource.h"
#include "model/selection.h"
#include "model/task.h"

namespace {

template <class V>
void RoundTrip(std::string_view text, const char* name) {
  using namespace wendloft::base;
  V v{};
  if (DecodeJSONText(text, v)) return;
  Json first = EncodeJSON(v);
  std::string written = DumpJSON(first);
  V again{};
  Error e = DecodeJSONText(written, again);
  if (e || EncodeJSON(again) != first) {
    std::fprintf(stderr, "%s: %s does not read back (%s)\n", name, written.c_str(), e.Text().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::model;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  RoundTrip<Task>(in, "task");
  RoundTrip<Resource>(in, "resource");
  RoundTrip<std::vector<Resource>>(in, "resources");
  RoundTrip<std::vector<Option>>(in, "options");
  RoundTrip<Selection>(in, "selection");
  RoundTrip<Error>(in, "error");
  return 0;
}
