// manifest.json bytes: loading never crashes, every failure has a text, and a manifest that
// loads writes JSON that reads back to the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_codec.h"
#include "ext/manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  const base::MapTree tree({
      {"manifest.json", std::string(reinterpret_cast<const char*>(data), size)},
      {"main.js", "export default {}"},
      {"rules.yaml", "steps: []"},
      {"icon.svg", "<svg/>"},
      {"locales/en.json", R"({"name": "Name"})"},
      {"locales/zh-CN.json", R"({"name": "名字"})"},
  });
  for (bool official : {false, true}) {
    auto m = manifest::Load(tree, official);
    if (!m) {
      if (m.error().Text().empty()) std::abort();
      if (const auto* all = base::As<manifest::Errors>(m.error()); all && all->List.empty()) std::abort();
      continue;
    }
    const std::string text = base::DumpJSON(ToJSON(*m));
    manifest::Manifest back;
    auto parsed = base::ParseJSON(text);
    if (!parsed || FromJSON(*parsed, back) || base::DumpJSON(ToJSON(back)) != text) {
      std::fprintf(stderr, "manifest: %s does not read back\n", text.c_str());
      std::abort();
    }
    (void)m->Text("zh-TW", "name");
    (void)m->Strings("");
  }
  return 0;
}
