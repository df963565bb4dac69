// The value tree of a rules file as read from YAML or JSON: objects (keys in byte order),
// lists, text, whole and decimal numbers, true and false, and nothing. Both readers stop at
// kMaxSourceNesting levels; the YAML reader also counts the values its aliases expand to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::rules {

inline constexpr size_t kMaxSourceNesting = 256;
inline constexpr size_t kMaxSourceValues = 1048576;

struct node {
  enum class kind : std::uint8_t { null, boolean, whole, number, text, list, object };
  kind k = kind::null;
  bool b = false;
  std::int64_t i = 0;
  double d = 0;
  std::string s{};
  std::vector<node> items{};
  std::map<std::string, node> members{};

  bool isNull() const { return k == kind::null; }
  bool isObject() const { return k == kind::object; }
  bool isList() const { return k == kind::list; }
  bool isText() const { return k == kind::text; }
};

// What a value is, as messages name it: "nothing", "a list", "a number", "a string",
// "true or false", "an object".
std::string_view kindWord(const node& n);

// The bytes read as JSON: every number decimal, a repeated member name keeps the last value.
// Failures are the reader's message.
base::Result<node> readJSONSource(std::string_view data);
// The bytes read as YAML (the first document): plain scalars typed by the core schema,
// quoted ones text. Failures are the reader's message.
base::Result<node> readYAMLSource(std::string_view data);

}  // namespace wendloft::rules
