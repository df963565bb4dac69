// Unpacking arbitrary bytes as each kind of archive, with small limits.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file.h"
#include "toolchain/unpack.h"

// Stores the input once and unpacks it as each kind into a separate folder, so that one kind's
// leftovers cannot affect the next. The temporary root is removed at the end to keep runs
// independent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  char tmpl[] = "/tmp/toolchain-unpack-fuzz-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 0;
  const std::string root = tmpl;
  const std::string download = root + "/download";
  if (!base::WriteFile(download, std::string_view(reinterpret_cast<const char*>(data), size), 0600)) {
    const toolchain::UnpackLimits limits{.entries = 20, .fileBytes = 4096, .totalBytes = 16384};
    for (const char* kind : {"zip", "tar.gz", "tar.xz"}) {
      const std::string content = root + "/content-" + kind;
      if (base::MakeDirs(content, 0700)) continue;
      toolchain::Program p{.Name = "tool", .Archive = kind, .PathInArchive = "bin/tool"};
      auto r = toolchain::unpackProgram(download, content, p, limits);
      // A refused archive is a normal outcome here; the trap fires only when a success returns
      // something other than the declared path.
      if (r && *r != "bin/tool") __builtin_trap();
    }
  }
  (void)base::RemoveAll(root);
  return 0;
}
