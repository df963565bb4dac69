// Response bodies for tests: fixed bytes, or deterministic bytes of any size made
// from a seed, computed at any offset without keeping them in memory or on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::testing {

class Body {
 public:
  // Empty.
  Body() = default;
  // size bytes from the seed: each 8-byte block is splitmix64 of the seed and the block number,
  // little-endian, so any slice is computed on its own.
  static Body Generated(std::uint64_t seed, std::uint64_t size);
  static Body Fixed(std::string bytes);

  std::uint64_t Size() const { return size_; }

  // Writes the bytes at [offset, offset + out.size()) into out; the slice must lie inside the body.
  void Fill(std::uint64_t offset, std::span<char> out) const;
  // The bytes at [offset, offset + length), clamped to the body.
  std::string Bytes(std::uint64_t offset = 0, std::uint64_t length = UINT64_MAX) const;
  // Lower-case hex SHA-256 of the bytes at [offset, offset + length), clamped to the body.
  std::string Sha256(std::uint64_t offset = 0, std::uint64_t length = UINT64_MAX) const;

 private:
  std::uint64_t seed_ = 0;
  std::uint64_t size_ = 0;
  std::shared_ptr<const std::string> fixed_;  // null for a generated body
};

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);
// Lower-case hex SHA-256 of a file's content.
base::Result<std::string> FileSha256(const std::filesystem::path& path);

}  // namespace wendloft::testing
