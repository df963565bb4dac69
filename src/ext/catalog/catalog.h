// The official plugin index: one JSON document listing the official plugins with their
// versions, package addresses, sums and what the plugin market shows of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "base/url.h"
#include "ext/manifest/manifest.h"

namespace wendloft::catalog {

// The most bytes of an index.
inline constexpr size_t kMaxIndexBytes = 4 << 20;
// The most bytes of an entry's icon.
inline constexpr size_t kMaxIconBytes = 8192;
// The largest package, as the package format allows.
inline constexpr std::int64_t kMaxPackageBytes = 64 << 20;

inline const base::Error ErrNewerSchema = base::New("catalog: the index is of a newer schema than this app reads");

// Language tag -> text.
using Texts = std::map<std::string, std::string>;

struct Handler {
  std::string ID{};
  Texts Name{};
};

struct Entry {
  std::string ID{};
  std::string Version{};
  std::string MinAppVersion{};
  std::string Kind{};
  std::string URL{};
  std::string SHA256{};
  std::int64_t Size = 0;
  std::string Author{};
  std::string Icon{};  // SVG markup
  Texts Name{};
  Texts Description{};
  std::vector<Handler> Handlers{};
  manifest::Permissions Permissions{};
  std::string Category{};

  base::Error Validate() const;
  // Whether the program's version is at least the entry's minimum.
  bool Compatible(std::string_view app_version) const;
  // Whether the entry's version is higher than the given one.
  bool Newer(std::string_view version) const;
};

struct Index {
  int Schema = 0;
  base::Time GeneratedAt{};
  std::vector<Entry> Plugins{};

  // The JSON text: entries by ID, two-space indentation, a final line feed.
  base::Result<std::string> Marshal() const;
  std::pair<Entry, bool> Find(std::string_view id) const;
  // One line per entry: ID, version, size and the start of the sum.
  std::string Describe() const;
};

WL_JSON_DECLARE(Handler);
WL_JSON_DECLARE(Entry);
WL_JSON_DECLARE(Index);

base::Result<Index> Parse(std::string_view bytes);

// The package address resolved against the index's address.
base::Result<std::string> Resolve(const base::URL& index, std::string_view ref);

// The text of the table for a language, falling back by tag, then English, then any.
std::string Text(const Texts& table, std::string_view language);
// Trimmed, "_" read as "-", lower case.
std::string norm(std::string_view tag);

}  // namespace wendloft::catalog
