// What a script plugin's handler returns, turned into items and options: the value arrives as
// JSON (objects, arrays, texts, numbers, booleans; null for no value) and every field is
// checked, naming the place of a fault. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/url.h"
#include "ext/resource/resource.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/option.h"
#include "model/resource.h"

namespace wendloft::script {

inline constexpr std::int64_t kDefaultItems = 1000;
inline constexpr size_t kMaxHeaders = 32;
inline constexpr size_t kMaxMeta = 64;
inline constexpr size_t kMaxMetaText = 4096;      // bytes of one meta text
inline constexpr size_t kMaxMediaText = 300;      // bytes of a media title or uploader
inline constexpr size_t kKeyExcerpt = 40;         // bytes of a key shown in a message
inline constexpr double kMaxDuration = 10'000'000;  // seconds
inline constexpr std::int64_t kMaxSize = std::int64_t{1} << 62;

// "ext.failed" with the formatted text as its Detail.
template <class... A>
base::Error failed(std::string_view format, const A&... args) {
  return model::Errorf(model::code::kExtFailed, {{"Detail", base::Sprintf(format, args...)}});
}

// "ext.limit" with the limit that was reached.
inline base::Error limit(std::string_view which) {
  return model::Errorf(model::code::kExtLimit, {{"Limit", which}});
}

// The value as a number: an integer or a finite floating-point number.
std::optional<double> number(const base::Json& v);
// The text of a meta value: a text, "true"/"false", or a number in its shortest decimal form
// without an exponent; nothing for any other value.
std::optional<std::string> metaText(const base::Json& v);
// A media object: title, duration, uploader.
base::Result<model::Media> mediaOf(const base::Json& v);

// The options a handler offers, checked as every option list is. A null value gives none.
base::Result<std::vector<model::Option>> options(const base::Json& v);
// One option; a plain error naming the field.
base::Error option(const base::Json& v, model::Option& out);

// Converts resources with the limits of one plugin.
struct Converter {
  std::int64_t Items = kDefaultItems;  // most resources of one result
  std::set<std::string, std::less<>> Protos{};  // protocols of the plugin's engines

  // A list of resources, or { resources, options }.
  base::Result<resource::Result> result(const base::Json& v, std::string_view page) const;
  base::Result<std::vector<resource::Item>> items(const base::Json& list, std::string_view page) const;
  // One resource; a plain error naming the field. page may be null.
  base::Error item(const base::Json& v, const base::URL* page, resource::Item& out) const;
};

}  // namespace wendloft::script
