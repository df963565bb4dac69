/*
 * Cuts XML text into start tags, end tags and text, one per call of next, moving pos_ forward
 * through the input and never back. next looks at what follows "<" to pick a reader; comments,
 * processing instructions and declarations are passed over inside its loop, so callers do not see
 * them. Names in a token are views into the input, which must outlive them, while text and
 * attribute values are owned copies. Errors are built by syntax from the current pos_, so readers
 * set the position before they report.
 */
#include "ext/script/xml/tokenizer.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/utf8.h"
#include "ext/script/xml/entities.h"

namespace wendloft::xml {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte from 0x80 up is taken as part of a name, so names in UTF-8 pass without being
// decoded.
bool isNameStart(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(char ch) {
  return isNameStart(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
}

bool isXMLChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// The text of the reference "&" + body + ";", or false when it is unknown or malformed.
bool decodeReference(std::string& out, std::string_view body) {
  if (body.empty()) return false;
  if (body[0] == '#') {
    std::string_view digits = body.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    // Eight digits fit in 32 bits in either base. For "#x41" the digits are "41", r is 0x41 and
    // "A" is appended.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t r = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), r, base);
    if (ec != std::errc() || end != digits.data() + digits.size() || !isXMLChar(r)) return false;
    base::AppendRune(out, r);
    return true;
  }
  if (!isNameStart(body[0]) || !std::all_of(body.begin(), body.end(), isNameChar)) return false;
  const auto text = LookupEntity(body);
  if (!text) return false;
  out.append(*text);
  return true;
}

}  // namespace

// The output is not read again, so "&amp;lt;" gives "&lt;" and not "<", and a "\r" written as
// "&#13;" stays while a raw one becomes "\n".
void appendDecoded(std::string& out, std::string_view raw) {
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      // Names longer than any known one are not looked for.
      if (semi != std::string_view::npos && semi - i <= 40 && decodeReference(out, raw.substr(i + 1, semi - i - 1))) {
        i = semi + 1;
        continue;
      }
    }
    // After a reference that does not decode, only the "&" is copied and reading goes on right
    // behind it, so "&x &lt;" gives "&x <".
    out += c;
    ++i;
  }
}

base::Error Tokenizer::syntax(std::string_view what) const {
  const auto line = 1 + std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, s_.size())), '\n');
  return base::Errorf("XML syntax error on line %d: %s", line, what);
}

void Tokenizer::skipSpace() {
  while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
}

// Gives an empty view and leaves pos_ alone when no name starts here; callers treat that as the
// error.
std::string_view Tokenizer::readName() {
  const std::size_t start = pos_;
  if (pos_ < s_.size() && isNameStart(s_[pos_])) {
    ++pos_;
    while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
  }
  return s_.substr(start, pos_ - start);
}

base::Error Tokenizer::skipPast(std::string_view end, std::string_view what) {
  const std::size_t at = s_.find(end, pos_);
  if (at == std::string_view::npos) {
    pos_ = s_.size();
    return syntax(what);
  }
  pos_ = at + end.size();
  return {};
}

base::Error Tokenizer::skipDeclaration() {
  // "<!" and a declaration, which may hold quoted texts, bracketed parts and comments.
  pos_ += 2;
  // Counts open "<" and "[", so that only the declaration's own ">" ends it. In "<!DOCTYPE a
  // [<!ELEMENT b (c)>]>" depth goes 1, 2, 1, 0 and the last ">" returns.
  int depth = 0;
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    // Comments are tested before quotes, since an apostrophe inside a comment would otherwise open
    // a quoted text.
    if (startsWith("<!--")) {
      pos_ += 4;
      if (auto err = skipPast("-->", "unexpected end of text in comment")) return err;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::size_t close = s_.find(c, pos_ + 1);
      if (close == std::string_view::npos) break;
      pos_ = close + 1;
      continue;
    }
    ++pos_;
    if (c == '<' || c == '[') {
      ++depth;
    } else if ((c == '>' || c == ']') && depth > 0) {
      --depth;
    } else if (c == '>') {
      return {};
    }
  }
  pos_ = s_.size();
  return syntax("unexpected end of text in declaration");
}

base::Error Tokenizer::readStart(Token& t) {
  ++pos_;  // "<"
  t.Type = Token::Kind::Start;
  t.Name = readName();
  if (t.Name.empty()) return syntax("expected element name after <");
  // The caller may pass the same token again, so what an earlier start tag left in it is cleared.
  t.Attrs.clear();
  t.SelfClosing = false;
  for (;;) {
    skipSpace();
    if (pos_ >= s_.size()) return syntax("unexpected end of text in element");
    if (s_[pos_] == '>') {
      ++pos_;
      return {};
    }
    if (startsWith("/>")) {
      pos_ += 2;
      t.SelfClosing = true;
      return {};
    }
    RawAttr a;
    a.Name = readName();
    if (a.Name.empty()) return syntax("expected attribute name in element");
    skipSpace();
    // An attribute without "=" is kept with an empty value.
    if (pos_ < s_.size() && s_[pos_] == '=') {
      ++pos_;
      skipSpace();
      if (pos_ >= s_.size()) return syntax("unexpected end of text in element");
      const char q = s_[pos_];
      if (q == '"' || q == '\'') {
        const std::size_t close = s_.find(q, pos_ + 1);
        if (close == std::string_view::npos) {
          pos_ = s_.size();
          return syntax("unexpected end of text in attribute value");
        }
        appendDecoded(a.Value, s_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
      } else {
        // An unquoted value runs to white space or the end of the tag.
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '>' && !startsWith("/>")) ++pos_;
        appendDecoded(a.Value, s_.substr(start, pos_ - start));
      }
    }
    t.Attrs.push_back(std::move(a));
  }
}

base::Error Tokenizer::readEnd(Token& t) {
  pos_ += 2;  // "</"
  t.Type = Token::Kind::End;
  t.Name = readName();
  if (t.Name.empty()) return syntax("expected element name after </");
  skipSpace();
  if (pos_ >= s_.size() || s_[pos_] != '>') return syntax("invalid characters between </" + std::string(t.Name) + " and >");
  ++pos_;
  return {};
}

// Sets only the fields that belong to the token's kind; the others may still hold values of an
// earlier token, so Type must be read first. Character data broken up by a comment or a CDATA
// section arrives as several Text tokens, which the caller has to join.
base::Result<bool> Tokenizer::next(Token& t) {
  while (pos_ < s_.size()) {
    if (s_[pos_] != '<') {
      const std::size_t lt = std::min(s_.find('<', pos_), s_.size());
      t.Type = Token::Kind::Text;
      t.Text.clear();
      appendDecoded(t.Text, s_.substr(pos_, lt - pos_));
      pos_ = lt;
      return true;
    }
    base::Error err;
    // The longer openings must be tested first, because "<!--" and "<![CDATA[" also begin with
    // "<!".
    if (startsWith("<!--")) {
      pos_ += 4;
      err = skipPast("-->", "unexpected end of text in comment");
    } else if (startsWith("<![CDATA[")) {
      pos_ += 9;
      const std::size_t end = s_.find("]]>", pos_);
      if (end == std::string_view::npos) {
        pos_ = s_.size();
        return std::unexpected(syntax("unexpected end of text in CDATA section"));
      }
      t.Type = Token::Kind::Text;
      t.Text.clear();
      const std::string_view raw = s_.substr(pos_, end - pos_);
      // References in CDATA stay as written; only line ends change. A "\r" before "\n" is dropped,
      // as the "\n" behind it is copied anyway, and a lone "\r" becomes "\n".
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
          t.Text += raw[i];
        } else if (i + 1 >= raw.size() || raw[i + 1] != '\n') {
          t.Text += '\n';
        }
      }
      pos_ = end + 3;
      return true;
    } else if (startsWith("<!")) {
      err = skipDeclaration();
    } else if (startsWith("<?")) {
      pos_ += 2;
      err = skipPast("?>", "unexpected end of text in processing instruction");
    } else if (startsWith("</")) {
      err = readEnd(t);
      if (!err) return true;
    } else {
      err = readStart(t);
      if (!err) return true;
    }
    if (err) return std::unexpected(err);
  }
  return false;
}

}  // namespace wendloft::xml
