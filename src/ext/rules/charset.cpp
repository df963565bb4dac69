/*
 * Converts a downloaded body to UTF-8 when it is not UTF-8 already. decodeBody looks for the
 * encoding in a byte order mark, then in the Content-Type header, then in the meta tags at the
 * start of the body, and falls back to windows-1252. Labels from the header and the tags go
 * through one lookup that maps them to the names in kEncodings, and the entry found there picks
 * the ICU converter. Where no converter can be used, the body comes back unchanged, so the result
 * is not guaranteed to be UTF-8. The label table is built once and shared by all calls.
 */
#include "ext/rules/charset.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace wendloft::rules {

namespace {

// ASCII whitespace as HTML defines it; the vertical tab is not part of it, so this differs from
// isspace.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct encoding {
  std::string_view name;    // the Encoding Standard's name
  const char* converter;    // ICU's name; null when ICU does not decode it (the body stays as it is)
  std::string_view labels;  // blank-separated, lower case
};

// The Encoding Standard's encodings and labels.
constexpr encoding kEncodings[] = {
    {"UTF-8", "UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6", "ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", "ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8", "ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", nullptr, "iso-8859-16"},  // not in the ICU data we link
    {"KOI8-R", "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", "windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
     "iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", "windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030", "gb18030"},
    {"Big5", "Big5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "windows-31j",
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR", "windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
     "windows-949"},
    {"replacement", nullptr,
     "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "UTF-16LE",
     "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", nullptr, "x-user-defined"},
};

// Matches the exact spelling, case included, so it takes names as encodingOfLabel returns them,
// not raw labels from a page.
const encoding* byName(std::string_view name) {
  for (const auto& e : kEncodings) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

const std::unordered_map<std::string_view, std::string_view>& labelTable() {
  // Built on first use, which C++ guards against concurrent callers, and never freed, so it stays
  // usable during program exit. Keys and values are views into the string literals of kEncodings
  // and need no storage of their own.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& e : kEncodings) {
      std::string_view rest = e.labels;
      while (!rest.empty()) {
        // Labels must be parted by exactly one blank. Two in a row would register an empty label,
        // and encodingOfLabel would then find an encoding for a missing charset. For the last
        // label sp is npos, so substr takes the whole rest.
        size_t sp = rest.find(' ');
        (*t)[rest.substr(0, sp)] = e.name;
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      }
    }
    return t;
  }();
  return *table;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The charset parameter of a Content-Type value, "" when none.
std::string contentTypeCharset(std::string_view ct) {
  size_t i = ct.find(';');
  // At the top of each round i stands on the ';' before a parameter, or is npos after the last
  // one.
  while (i != std::string_view::npos && i < ct.size()) {
    i++;
    while (i < ct.size() && isBlank(ct[i])) i++;
    // Looking for both characters tells a parameter without a value from one with it: in
    // "text/html; foo; charset=koi8-r" the ';' after "foo" comes first, so "foo" is skipped and
    // the scan goes on from there.
    size_t eq = ct.find_first_of("=;", i);
    if (eq == std::string_view::npos) return {};
    std::string name = base::ToLowerASCII(trimBlanks(ct.substr(i, eq - i)));
    if (ct[eq] == ';') {
      i = eq;
      continue;
    }
    i = eq + 1;
    std::string value;
    if (i < ct.size() && ct[i] == '"') {
      // Inside quotes a ';' is plain text and a backslash makes the next character literal. After
      // the closing quote, everything up to the next ';' is ignored.
      for (i++; i < ct.size() && ct[i] != '"'; i++) {
        if (ct[i] == '\\' && i + 1 < ct.size()) i++;
        value.push_back(ct[i]);
      }
      i = ct.find(';', i);
    } else {
      size_t end = ct.find(';', i);
      value = std::string(trimBlanks(ct.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end;
    }
    // The first charset parameter decides, even if its value is empty or unknown; a later one is
    // not tried.
    if (name == "charset") return value;
  }
  return {};
}

// The encoding a meta content attribute's "charset=" names.
std::string_view charsetInContent(std::string_view s) {
  size_t i = 0;
  while (true) {
    // Lower-casing ASCII keeps the length, so a position in the copy is also valid in s.
    size_t at = base::ToLowerASCII(s.substr(i)).find("charset");
    if (at == std::string::npos) return {};
    i += at + 7;
    while (i < s.size() && isBlank(s[i])) i++;
    // A "charset" without '=' does not end the search. In "charset x; charset=utf-8" the first hit
    // is followed by 'x', and the loop goes on behind it to find the second.
    if (i >= s.size() || s[i] != '=') continue;
    i++;
    while (i < s.size() && isBlank(s[i])) i++;
    if (i >= s.size()) return {};
    if (s[i] == '"' || s[i] == '\'') {
      size_t close = s.find(s[i], i + 1);
      // An opening quote without its partner yields no encoding instead of taking the rest of the
      // text as a label.
      if (close == std::string_view::npos) return {};
      return encodingOfLabel(s.substr(i + 1, close - i - 1));
    }
    size_t end = i;
    while (end < s.size() && !isBlank(s[end]) && s[end] != ';') end++;
    return encodingOfLabel(s.substr(i, end - i));
  }
}

// The prescan's attribute reader over s from i; false when no attribute is left.
bool nextAttribute(std::string_view s, size_t& i, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  while (i < s.size() && (isBlank(s[i]) || s[i] == '/')) i++;
  if (i >= s.size() || s[i] == '>') return false;
  while (i < s.size()) {
    char c = s[i];
    // A leading '=' is taken as part of the name. This also guarantees that each call moves
    // forward, since i is never left on the same character with nothing read.
    if (c == '=' && !name.empty()) {
      i++;
      break;
    }
    if (isBlank(c)) {
      while (i < s.size() && isBlank(s[i])) i++;
      if (i < s.size() && s[i] == '=') {
        i++;
        break;
      }
      // The name was followed by blanks and no '=', so it has no value, and i already stands at
      // the next attribute.
      return true;
    }
    if (c == '/' || c == '>') return true;
    name.push_back(base::ToLowerASCII(c));
    i++;
  }
  while (i < s.size() && isBlank(s[i])) i++;
  if (i >= s.size()) return true;
  if (s[i] == '"' || s[i] == '\'') {
    char q = s[i++];
    while (i < s.size() && s[i] != q) value.push_back(base::ToLowerASCII(s[i++]));
    if (i < s.size()) i++;
    return true;
  }
  while (i < s.size() && !isBlank(s[i]) && s[i] != '>') value.push_back(base::ToLowerASCII(s[i++]));
  return true;
}

std::string decodeUserDefined(std::string_view body) {
  std::string out;
  for (char c : body) {
    auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up move to a private-use range, so that each keeps its identity: 0x80
    // becomes U+F780 and 0xFF becomes U+F7FF.
    base::AppendRune(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80});
  }
  return out;
}

}  // namespace

// Gives type/subtype in lower case without parameters, or "" if either half is not a valid token:
// "Text/HTML; charset=x" gives "text/html", while "text" and "a/b/c" give "".
std::string mediaType(std::string_view ct) {
  std::string_view type = trimBlanks(ct.substr(0, ct.find(';')));
  size_t slash = type.find('/');
  auto token = [](std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
      // Bytes above ASCII are refused whether char is signed or not: they are negative and so
      // below ' ' in one case, and at least 0x7F in the other.
      if (c <= ' ' || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
        return false;
      }
    }
    return true;
  };
  if (slash == std::string_view::npos || !token(type.substr(0, slash)) || !token(type.substr(slash + 1))) {
    return {};
  }
  return base::ToLowerASCII(type);
}

// Blanks around the label and its case do not matter: " Latin1 " gives "windows-1252". The result
// is empty for an unknown label; otherwise it points into kEncodings and so outlives the argument.
std::string_view encodingOfLabel(std::string_view label) {
  std::string key = base::ToLowerASCII(trimBlanks(label));
  auto it = labelTable().find(key);
  return it == labelTable().end() ? std::string_view() : it->second;
}

// Follows the HTML prescan: walks the first kPrescanBytes bytes tag by tag and returns the
// encoding of the first usable meta tag, or "" if there is none. Comments and other tags are
// skipped as units, so that a "<meta" inside them is not mistaken for a real one.
std::string_view prescanEncoding(std::string_view s) {
  s = s.substr(0, kPrescanBytes);
  size_t i = 0;
  std::string name, value;
  while (i < s.size()) {
    std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--")) {
      // Starting at i + 2 lets the opening dashes count for the end as well, so "<!-->" is a
      // complete comment. One that is never closed ends the scan.
      size_t end = s.find("-->", i + 2);
      if (end == std::string_view::npos) return {};
      i = end + 3;
    } else if (rest.size() > 5 && base::EqualFoldASCII(rest.substr(0, 5), "<meta") &&
               (isBlank(rest[5]) || rest[5] == '/')) {
      i += 6;
      bool gotPragma = false;
      int needPragma = -1;  // -1 unknown, 0 no, 1 yes
      std::string_view charset;
      std::vector<std::string> seen;
      while (nextAttribute(s, i, name, value)) {
        // The first attribute of a name wins; repeats are ignored, as in an HTML parser.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (name == "http-equiv") {
          gotPragma = gotPragma || value == "content-type";
        } else if (name == "content") {
          if (charset.empty()) {
            if (auto e = charsetInContent(value); !e.empty()) {
              charset = e;
              needPragma = 1;
            }
          }
        } else if (name == "charset") {
          // A charset attribute replaces what content gave and needs no http-equiv beside it,
          // whereas an encoding from content counts only together with http-equiv="content-type".
          charset = encodingOfLabel(value);
          needPragma = 0;
        }
      }
      // An unusable tag does not stop the scan. i stands on its '>' or at the end, and the outer
      // loop goes on from there.
      if (needPragma == -1 || (needPragma == 1 && !gotPragma) || charset.empty()) continue;
      // The tag was just read as single ASCII bytes, so the page cannot really be UTF-16; UTF-8 is
      // assumed instead.
      if (charset == "UTF-16LE" || charset == "UTF-16BE") return "UTF-8";
      if (charset == "x-user-defined") return "windows-1252";
      return charset;
    } else if (rest.size() > 1 && rest[0] == '<' &&
               ((rest[1] >= 'a' && rest[1] <= 'z') || (rest[1] >= 'A' && rest[1] <= 'Z') ||
                (rest[1] == '/' && rest.size() > 2 &&
                 ((rest[2] >= 'a' && rest[2] <= 'z') || (rest[2] >= 'A' && rest[2] <= 'Z'))))) {
      i += rest[1] == '/' ? 2 : 1;
      while (i < s.size() && !isBlank(s[i]) && s[i] != '>') i++;
      // The attributes are read only to get past them: a '>' inside a quoted value, as in
      // title="a>b", must not count as the end of the tag.
      while (nextAttribute(s, i, name, value)) {
      }
      i++;
    } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
      size_t end = s.find('>', i + 2);
      if (end == std::string_view::npos) return {};
      i = end + 1;
    } else {
      i++;
    }
  }
  return {};
}

std::string decodeBody(std::string body, std::string_view contentType, size_t maxBytes) {
  // A body that is valid UTF-8 wins over whatever the header or the page declares. It is returned
  // whole, before maxBytes comes into play.
  if (base::ValidUTF8(body)) return body;
  std::string_view bytes = body;
  std::string_view enc;
  // A mark outranks the header and is removed so that it does not end up in the text. The UTF-8
  // mark gets this far only if invalid bytes follow it, since a valid body has already been
  // returned.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    enc = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    enc = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    enc = "UTF-16LE";
    bytes.remove_prefix(2);
  }
  // An unknown label gives an empty name, so the next source gets its turn: a header with
  // charset=foo still lets a meta tag decide.
  if (enc.empty()) enc = encodingOfLabel(contentTypeCharset(contentType));
  if (enc.empty()) enc = prescanEncoding(bytes);
  if (enc.empty()) enc = "windows-1252";

  const encoding* e = byName(enc);
  std::string out;
  if (enc == "x-user-defined") {
    out = decodeUserDefined(bytes);
  } else if (e && e->converter) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(e->converter, &status), ucnv_close);
    // ICU takes the length as a signed 32-bit number, so a larger body is handed back undecoded
    // instead of having its size wrapped by the cast below.
    if (U_FAILURE(status) || bytes.size() > static_cast<size_t>(INT32_MAX)) return body;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
    if (U_FAILURE(status) || text.isBogus()) return body;
    text.toUTF8String(out);
  } else {
    return body;
  }
  if (out.size() > maxBytes) {
    // The limit applies to the decoded text, which can be longer than the body: a windows-1252
    // letter above ASCII takes one byte there and two or three in UTF-8. Stepping back over
    // continuation bytes keeps the last character whole, so the result may fall a few bytes short
    // of maxBytes.
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
    out.resize(cut);
  }
  return out;
}

}  // namespace wendloft::rules
