// Test helper: small stored RAR4 and RAR5 archives with correct checksums.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wendloft::unpack::fixture {

struct RarEntry {
  std::string name;
  std::string data;
  bool dir = false;
  bool encrypted = false;  // only marks the entry; its data stays plain
  std::int64_t declared = -1;  // the unpacked size the header claims; -1: the data's size
};

enum class RarNaming { kParts, kOld };  // name.partN.rar, or name.rar, name.r00, ...

// How the volumes end: each with the end-of-archive block, none with it, or all but
// the last. Without it only the last file's split marks tell whether a volume follows.
enum class RarEnd { kBlock, kNone, kNoneLast };

// Writes dir/base.rar (one volume) or the volumes of a set. With volumes > 1 the
// archive must hold one file, whose data is cut into that many pieces.
// Returns the paths written, first volume first.
std::vector<std::string> WriteRar4(const std::string& dir, const std::string& base,
                                   const std::vector<RarEntry>& entries, int volumes = 1,
                                   RarNaming naming = RarNaming::kParts,
                                   bool encrypted_headers = false, RarEnd end = RarEnd::kBlock);
std::vector<std::string> WriteRar5(const std::string& dir, const std::string& base,
                                   const std::vector<RarEntry>& entries, int volumes = 1,
                                   bool encrypted_headers = false, RarEnd end = RarEnd::kBlock);

}  // namespace wendloft::unpack::fixture
