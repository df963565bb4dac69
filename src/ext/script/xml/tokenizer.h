// A lenient streaming reader of XML tokens: elements, end tags and character data. Comments,
// processing instructions and declarations are skipped, and no declared entity is expanded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::xml {

struct RawAttr {
  std::string_view Name;  // as written, prefix included
  std::string Value;      // references replaced
};

struct Token {
  enum class Kind { Start, End, Text };
  Kind Type = Kind::Text;
  std::string_view Name;  // Start and End: as written
  std::vector<RawAttr> Attrs;
  bool SelfClosing = false;
  std::string Text;  // Text: references replaced, line ends made "\n"
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}
  // The next token into t; false at the end of the text.
  base::Result<bool> next(Token& t);

 private:
  base::Error syntax(std::string_view what) const;
  bool startsWith(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  base::Error skipPast(std::string_view end, std::string_view what);
  base::Error skipDeclaration();
  base::Error readStart(Token& t);
  base::Error readEnd(Token& t);
  std::string_view readName();
  void skipSpace();

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Appends raw text with its references replaced and its line ends made "\n". References that
// are unknown or malformed stay as written.
void appendDecoded(std::string& out, std::string_view raw);

}  // namespace wendloft::xml
