// The process-wide cache of parsed plugin icons: each distinct icon text (SVG markup) is
// parsed once and kept, a text that does not parse is remembered as failed. Plugin icons are
// outside input, so the cache is bounded: at most 256 entries and 4 MiB of icon text, the
// least recently used leaving first, and a text over the manifest's icon limit is never parsed.
// Safe for concurrent use.
//
//   IconCache cache(parse);
//   auto got = cache.Get(plugin.Icon);   // got.picture null: draw the initial tile
//   cache.ById(got.id)                   // the same picture, for an image request
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wendloft::pages::plugins {

// A parsed icon; what it holds is the parser's business.
class Picture {
 public:
  virtual ~Picture() = default;
};

class IconCache {
 public:
  struct Limits {
    std::size_t entries = 256;
    std::size_t bytes = 4 << 20;     // of icon text, failed texts included
    std::size_t text = 64 << 10;     // the longest text that is parsed at all
  };
  // Parses SVG markup; null when it is not a picture.
  using Parse = std::function<std::shared_ptr<const Picture>(std::string_view svg)>;

  struct Found {
    std::uint64_t id = 0;  // names the entry for ById; 0 when nothing is cached
    std::shared_ptr<const Picture> picture{};  // null: no picture
  };

  explicit IconCache(Parse parse);
  IconCache(Parse parse, Limits limits);
  IconCache(const IconCache&) = delete;
  IconCache& operator=(const IconCache&) = delete;

  // The picture of the icon text, parsed now when this text is not cached. An empty text,
  // or one over the text limit, gives nothing and is neither parsed nor kept.
  Found Get(std::string_view text);
  // The picture of a cached entry; null when the entry failed or has left the cache.
  std::shared_ptr<const Picture> ById(std::uint64_t id);

  std::size_t Size() const;
  std::size_t Bytes() const;
  // How many texts were parsed since the cache was made.
  std::size_t Parses() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    std::uint64_t id = 0;
    std::shared_ptr<const Picture> picture{};
    std::list<const std::string*>::iterator use{};  // its place in uses_
  };

  // Drops the least recently used entries until the limits hold.
  void trim();

  const Parse parse_;
  const Limits limits_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  std::unordered_map<std::uint64_t, const std::string*> byId_;
  std::list<const std::string*> uses_;  // most recent first
  std::size_t bytes_ = 0;
  std::size_t parses_ = 0;
  std::uint64_t next_ = 1;
};

}  // namespace wendloft::pages::plugins
