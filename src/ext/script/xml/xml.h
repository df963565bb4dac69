// XML documents read for script plugins: a lenient streaming read into a tree of elements,
// handed to the script as JSON.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::xml {

inline constexpr std::size_t kMaxBytes = 8388608;
inline constexpr std::size_t kMaxElements = 250000;
inline constexpr std::size_t kMaxDepth = 64;

struct Limits {
  std::size_t MaxBytes = kMaxBytes;        // length of the text
  std::size_t MaxElements = kMaxElements;  // elements in a document
  std::size_t MaxDepth = kMaxDepth;        // elements open at once
};

inline const base::Error errXMLTooBig = base::New("the document has too many elements");

struct xmlNode {
  std::string Name;       // local name
  std::string Namespace;  // what the prefix or the default namespace in scope stands for
  std::map<std::string, std::string> Attrs;  // by local name; no namespace declarations
  std::string Text;       // own character data, trimmed
  std::vector<xmlNode> Children;
};

// The root element of the text, or a failure.
base::Result<xmlNode> parseXML(std::string_view text, const Limits& limits = {});

// {"name","ns","attrs","text","children"} without white space; empty members left out,
// attributes in ascending order of their names.
std::string ToJSON(const xmlNode& node);

// What xmlParse needs of the running script call: recording the call's failure (the call keeps
// its first).
class CallFailure {
 public:
  virtual ~CallFailure() = default;
  virtual void fail(const base::Error& err) = 0;
};

// The host function xmlParse on its text argument: the root element's JSON text. `call` is the
// running script call, or none outside one; limits met inside a call give "ext.limit" and are
// recorded on it.
base::Result<std::string> hostXMLParse(std::string_view text, CallFailure* call, const Limits& limits = {});

}  // namespace wendloft::xml
