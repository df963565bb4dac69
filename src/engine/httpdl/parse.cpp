/*
 * Reads response header text into ranges, waits, dates and file names. Small consumers take a
 * piece off the front of a string view and hand back the rest; parseMediaType chains them over a
 * header's parameters, while the date forms run on the Scan cursor. filename tries the parsed
 * disposition, then a looser pattern, then the URL path, and passes each candidate through clean.
 * nameRoom gives a byte limit above zero, as fitName needs for its max. Header text that cannot be
 * read gives an empty, zero or invalid result.
 */
#include "engine/httpdl/parse.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <limits>

#include "base/path.h"
#include "base/ascii.h"
#include "base/utf8.h"

namespace wendloft::httpdl {
namespace {

using std::chrono::system_clock;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits that fits an int64, nothing else.
std::optional<std::int64_t> Decimal(std::string_view s) {
  // The digit check comes first because from_chars alone would take a leading "-". A run too long
  // for an int64, such as twenty nines, passes here and fails below by its error code.
  if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit)) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

using base::TrimLeftSpace;
using base::TrimSpace;

std::string Lower(std::string_view s) { return base::ToLowerASCII(s); }

bool EqualFold(std::string_view a, std::string_view b) { return base::EqualFoldASCII(a, b); }

// ---- MIME parameters ----

bool IsTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }
// Space, controls, DEL and bytes from 0x80 up are not token characters, so an unquoted value ends
// at the first of them.
bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

// The leading token and the rest.
std::pair<std::string_view, std::string_view> ConsumeToken(std::string_view v) {
  size_t n = 0;
  while (n < v.size() && IsTokenChar(v[n])) n++;
  return {v.substr(0, n), v.substr(n)};
}

// A token or a quoted string, and the rest; an empty value and v itself when neither is there.
std::pair<std::string, std::string_view> ConsumeValue(std::string_view v) {
  if (v.empty()) return {"", v};
  if (v[0] != '"') {
    auto [tok, rest] = ConsumeToken(v);
    return {std::string(tok), rest};
  }
  std::string out;
  for (size_t i = 1; i < v.size(); i++) {
    char c = v[i];
    if (c == '"') return {out, v.substr(i + 1)};
    // A backslash before a character that needs no escape is taken literally (paths
    // such as "C:\dir\a.txt" that some browsers send unescaped).
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      out.push_back(v[++i]);
      continue;
    }
    // A line break inside the quotes makes the value unreadable. Handing back v unmoved is how
    // ConsumeParam tells this from a real empty string.
    if (c == '\r' || c == '\n') return {"", v};
    out.push_back(c);
  }
  return {"", v};  // no closing quote
}

// key and value own their text, but rest is a view into the header, which must outlive it. An
// empty key marks a failure, and rest is then the whole input.
struct Param {
  std::string key;
  std::string value;
  std::string_view rest;
};

// "; key=value" at the start of v; an empty key when there is none.
Param ConsumeParam(std::string_view v) {
  std::string_view rest = TrimLeftSpace(v);
  if (rest.empty() || rest[0] != ';') return {"", "", v};
  rest = TrimLeftSpace(rest.substr(1));
  auto [key, after_key] = ConsumeToken(rest);
  if (key.empty()) return {"", "", v};
  rest = TrimLeftSpace(after_key);
  if (rest.empty() || rest[0] != '=') return {"", "", v};
  rest = TrimLeftSpace(rest.substr(1));
  auto [value, after_value] = ConsumeValue(rest);
  // An empty quoted string is a value: its rest has moved past both quotes and so differs from the
  // input. Only an empty value with nothing consumed is a failure.
  if (value.empty() && after_value == rest) return {"", "", v};
  return {Lower(key), std::move(value), after_value};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One broken escape fails the whole text. A "+" stays a plus sign.
std::optional<std::string> PercentUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two digits must follow the "%". "%4" has size 2 and is refused; "%41" has size 3 and gives 4
    // * 16 + 1 = 65, the letter "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// An RFC 2231 extended value: charset'language'percent-encoded.
std::optional<std::string> Decode2231(std::string_view v) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  // The language between the quotes may be empty and is skipped: in "UTF-8''a" the quotes are at 5
  // and 6, and the value starts at 7.
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = Lower(v.substr(0, q1));
  // Other charsets are refused, not converted; parseMediaType then keeps a plain parameter of the
  // same name.
  if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
  return PercentUnescape(v.substr(q2 + 1));
}

// Takes "attachment" as well as "text/html", with nothing after it. A header that starts with a
// parameter, such as filename="x.bin", is turned away here because "=" follows the token.
bool ValidDisposition(std::string_view s) {
  auto [type, rest] = ConsumeToken(s);
  if (type.empty()) return false;
  if (rest.empty()) return true;
  if (rest[0] != '/') return false;
  auto [sub, after] = ConsumeToken(rest.substr(1));
  return !sub.empty() && after.empty();
}

// ---- HTTP dates ----

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The weekday is a required word only: its index is dropped and not checked against the date.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// A cursor over a date text.
struct Scan {
  std::string_view s;
  // Once false it stays false, and Lit, Name and Num then consume nothing. A caller can therefore
  // run a whole form and test ok once at the end; the numbers read count only if it still holds.
  bool ok = true;

  void Lit(std::string_view lit) {
    if (ok && s.substr(0, lit.size()) == lit) s.remove_prefix(lit.size());
    else ok = false;
  }
  template <size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    if (!ok) return -1;
    for (size_t i = 0; i < N; i++) {
      // A prefix is enough: "Sunday" matches "Sun" and leaves "day" for the next Lit to refuse,
      // which sends the text on to the long form.
      if (s.size() >= names[i].size() && EqualFold(s.substr(0, names[i].size()), names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
  // min_digits to max_digits decimal digits.
  int Num(size_t min_digits, size_t max_digits) {
    if (!ok) return 0;
    size_t n = 0;
    while (n < max_digits && n < s.size() && IsDigit(s[n])) n++;
    // Surplus digits are left in place: Num(2, 2) on "123" reads 12, and the "3" makes the literal
    // after it fail.
    if (n < min_digits) {
      ok = false;
      return 0;
    }
    int v = 0;
    for (size_t i = 0; i < n; i++) v = v * 10 + (s[i] - '0');
    s.remove_prefix(n);
    return v;
  }
  // A zone abbreviation (upper-case letters), read as UTC.
  void Zone() {
    size_t n = 0;
    while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') n++;
    if (n < 3) ok = false;
    else s.remove_prefix(n);
  }
};

// In seconds: years 0 to 9999 fit, the nanoseconds of system_clock do not.
std::optional<std::chrono::sys_seconds> Civil(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // ymd.ok() refuses day 0 and dates such as 30 February. A leap second, written as 60, is refused
  // too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
}

}  // namespace

// Each failure returns a fresh ContentRange, so no half-read numbers get out, and valid is set
// last. last is not compared with total: "bytes 5-5/0" is valid.
ContentRange contentRange(std::string_view text) {
  constexpr std::string_view kPrefix = "bytes ";
  if (text.substr(0, kPrefix.size()) != kPrefix) return {};
  text.remove_prefix(kPrefix.size());
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view left = text.substr(0, slash), right = text.substr(slash + 1);
  ContentRange r;
  if (right == "*") {
    r.total = -1;
  } else if (auto total = Decimal(right)) {
    r.total = *total;
  } else {
    return {};
  }
  size_t dash = left.find('-');
  if (dash == std::string_view::npos) return {};
  // "bytes -9/10" has its dash at 0, so the first number is empty and Decimal refuses it.
  auto first = Decimal(left.substr(0, dash));
  auto last = Decimal(left.substr(dash + 1));
  if (!first || !last || *last < *first) return {};
  r.first = *first;
  r.last = *last;
  r.valid = true;
  return r;
}

namespace {

// Each form starts a new cursor on the whole text and must use all of it. A text that fits a form
// but names an impossible date ends there with none; later forms are not tried.
std::optional<std::chrono::sys_seconds> HTTPDateSeconds(std::string_view text) {
  {  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    Scan sc{text};
    sc.Name(kDays);
    sc.Lit(", ");
    int day = sc.Num(2, 2);
    sc.Lit(" ");
    int month = sc.Name(kMonths) + 1;
    sc.Lit(" ");
    int year = sc.Num(4, 4);
    sc.Lit(" ");
    int h = sc.Num(1, 2);
    sc.Lit(":");
    int m = sc.Num(2, 2);
    sc.Lit(":");
    int s = sc.Num(2, 2);
    sc.Lit(" GMT");
    if (sc.ok && sc.s.empty()) return Civil(year, month, day, h, m, s);
  }
  {  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    Scan sc{text};
    sc.Name(kLongDays);
    sc.Lit(", ");
    int day = sc.Num(2, 2);
    sc.Lit("-");
    int month = sc.Name(kMonths) + 1;
    sc.Lit("-");
    int yy = sc.Num(2, 2);
    sc.Lit(" ");
    int h = sc.Num(1, 2);
    sc.Lit(":");
    int m = sc.Num(2, 2);
    sc.Lit(":");
    int s = sc.Num(2, 2);
    sc.Lit(" ");
    sc.Zone();
    // Two-digit years split at 69: 94 becomes 1994 and 69 becomes 1969, while 68 becomes 2068 and
    // 24 becomes 2024.
    if (sc.ok && sc.s.empty()) return Civil(yy >= 69 ? 1900 + yy : 2000 + yy, month, day, h, m, s);
  }
  {  // asctime: Sun Nov  6 08:49:37 1994
    Scan sc{text};
    sc.Name(kDays);
    sc.Lit(" ");
    int month = sc.Name(kMonths) + 1;
    sc.Lit(" ");
    // A one-digit day is padded with a second space ("Nov  6"), which has to go before Num looks
    // for a digit.
    if (sc.ok && !sc.s.empty() && sc.s[0] == ' ') sc.s.remove_prefix(1);
    int day = sc.Num(1, 2);
    sc.Lit(" ");
    int h = sc.Num(1, 2);
    sc.Lit(":");
    int m = sc.Num(2, 2);
    sc.Lit(":");
    int s = sc.Num(2, 2);
    sc.Lit(" ");
    int year = sc.Num(4, 4);
    if (sc.ok && sc.s.empty()) return Civil(year, month, day, h, m, s);
  }
  return std::nullopt;
}

}  // namespace

std::optional<system_clock::time_point> parseHTTPDate(std::string_view text) {
  auto t = HTTPDateSeconds(text);
  if (!t) return std::nullopt;
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  constexpr auto kMin = duration_cast<seconds>(system_clock::time_point::min().time_since_epoch());
  constexpr auto kMax = duration_cast<seconds>(system_clock::time_point::max().time_since_epoch());
  // The bounds are whole seconds and are themselves excluded, so the conversion to the clock's
  // finer unit below cannot overflow.
  if (t->time_since_epoch() <= kMin || t->time_since_epoch() >= kMax) return std::nullopt;
  return system_clock::time_point(*t);
}

std::chrono::nanoseconds retryAfter(std::string_view value, system_clock::time_point now) {
  using std::chrono::nanoseconds;
  if (value.empty()) return nanoseconds::zero();
  // A decimal integer, with an optional sign.
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone sign has no digits left and goes on to the date forms, which refuse it, so the result
  // is 0.
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit)) {
    if (negative) return nanoseconds::zero();
    auto n = Decimal(digits);
    // The text is known to be all digits, so an empty result can only mean overflow: a very long
    // wait, held at the cap.
    if (!n || *n >= kMaxRetryAfter.count()) return kMaxRetryAfter;
    return std::chrono::seconds(*n);
  }
  // In seconds: a date far off either way does not fit in nanoseconds.
  auto when = HTTPDateSeconds(value);
  if (!when) return nanoseconds::zero();
  const auto whole = std::chrono::floor<std::chrono::seconds>(now);
  const std::chrono::seconds left = *when - whole;
  if (left <= std::chrono::seconds::zero()) return nanoseconds::zero();
  if (left > kMaxRetryAfter) return kMaxRetryAfter;
  // left is now 1 to 300 seconds, so nanoseconds hold it. For a date 60 s after the whole second
  // and a now half a second past it, the wait is 60 - 0.5 = 59.5 s.
  return std::clamp<nanoseconds>(left - (now - whole), nanoseconds::zero(), kMaxRetryAfter);
}

std::optional<MediaType> parseMediaType(std::string_view v) {
  size_t semi = v.find(';');
  std::string_view base = v.substr(0, semi);
  MediaType out;
  out.type = Lower(TrimSpace(base));
  if (!ValidDisposition(out.type)) return std::nullopt;

  // Parts of continued or extended parameters, by the name before the "*".
  std::map<std::string, std::map<std::string, std::string>> continued;
  std::string_view rest = v.substr(base.size());
  while (!rest.empty()) {
    rest = TrimLeftSpace(rest);
    if (rest.empty()) break;
    Param p = ConsumeParam(rest);
    if (p.key.empty()) {
      if (TrimSpace(p.rest) == ";") break;  // a trailing semicolon
      return std::nullopt;
    }
    auto* into = &out.params;
    // "filename*0*" is filed under "filename" with its full key, stars included, for the lookups
    // after the loop.
    if (size_t star = p.key.find('*'); star != std::string::npos) into = &continued[p.key.substr(0, star)];
    // A parameter repeated with the same value passes; a different value makes the whole header
    // invalid.
    if (auto it = into->find(p.key); it != into->end() && it->second != p.value) return std::nullopt;
    (*into)[p.key] = p.value;
    rest = p.rest;
  }

  // This runs once all parameters are read, so a decoded value replaces the plain one whichever
  // came first. If "key*" does not decode, the plain one stays, and numbered pieces are not looked
  // at.
  for (const auto& [key, pieces] : continued) {
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      if (auto dec = Decode2231(it->second)) out.params[key] = *dec;
      continue;
    }
    std::string joined;
    bool valid = false;
    // Pieces are found by number, so their order in the header does not matter. The first missing
    // number ends the value: with "*0" and "*2", only piece 0 is used.
    for (int n = 0;; n++) {
      std::string simple = key + "*" + std::to_string(n);
      if (auto it = pieces.find(simple); it != pieces.end()) {
        valid = true;
        joined += it->second;
        continue;
      }
      auto it = pieces.find(simple + "*");
      if (it == pieces.end()) break;
      valid = true;
      // Only piece 0 carries the charset and language; in later pieces a quote mark is ordinary
      // text.
      if (n == 0) {
        if (auto dec = Decode2231(it->second)) joined += *dec;
      } else if (auto dec = PercentUnescape(it->second)) {
        joined += *dec;
      }
    }
    if (valid) out.params[key] = joined;
  }
  return out;
}

std::string clean(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    auto [r, w] = base::DecodeRune(name);
    name.remove_prefix(w);
    // Bidirectional embeddings, overrides and isolates would show "invoice<RLO>fdp.exe"
    // as "invoiceexe.pdf".
    const bool bidi = (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069);
    // This test must precede the one for format characters: the bidirectional controls are format
    // characters too and would vanish instead of leaving a "_".
    if (r == '/' || r == '\\' || r < 0x20 || (r >= 0x7f && r <= 0x9f) || bidi) {
      r = '_';
    } else if (u_charType(static_cast<UChar32>(r)) == U_FORMAT_CHAR) {
      // Other invisible format characters (a zero-width space, a byte-order mark, the
      // Arabic letter mark) would make a name shown as "bom.txt" another one.
      continue;
    }
    base::AppendRune(out, r);
  }
  // Trimming comes last: a tab at the end has already become "_" and stays, while spaces laid bare
  // by a dropped character go.
  std::string_view t = TrimSpace(out);
  if (t.empty() || t == "." || t == ".." || t.find_first_not_of('_') == std::string_view::npos) return "";
  return std::string(t);
}

std::string filename(std::string_view content_disposition, const base::URL& final_url) {
  if (!content_disposition.empty()) {
    std::string name;
    auto mt = parseMediaType(content_disposition);
    if (mt && mt->params.contains("filename") && !mt->params["filename"].empty()) {
      name = clean(mt->params["filename"]);
    } else {
      // Built on the first use and kept for the life of the process. Latin-1 makes each byte one
      // character, so a header that is not valid UTF-8 can still match.
      static const RE2* re = [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        return new RE2(R"re((?i)filename\s*=\s*"?([^";]+)"?)re", o);
      }();
      std::string captured;
      if (RE2::PartialMatch(content_disposition, *re, &captured)) name = clean(captured);
    }
    // A name that clean empties, such as "___", does not end the search: the URL path comes next.
    if (!name.empty()) return name;
  }
  if (std::string name = clean(base::Base(final_url.Path)); !name.empty()) return name;
  return "download";
}

std::string fitName(std::string_view name, std::size_t max) {
  if (name.size() <= max) return std::string(name);
  // An extension is what follows the last dot of a name that does not begin with it, when
  // it is short enough to be one.
  std::string_view ext;
  // Both lengths count the dot. Staying below max leaves the stem at least one byte and keeps the
  // subtraction for cut from wrapping.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExt &&
                                  name.size() - dot < max) {
    ext = name.substr(dot);
  }
  std::string_view stem = name.substr(0, name.size() - ext.size());
  std::size_t cut = std::min(stem.size(), max - ext.size());
  // Whole characters only.
  while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  std::string_view kept = base::TrimSpace(stem.substr(0, cut));
  // For two 3-byte characters and ".mp4" with max 6, the stem may have 2 bytes, which backs up to
  // 0. The whole name is then cut at 6, leaving the two characters.
  if (kept.empty()) {
    // No stem left beside so long an extension: the name is cut as a whole.
    cut = max;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
  }
  return std::string(kept) + std::string(ext);
}

std::size_t nameRoom(std::string_view dir) {
  // The folder may not exist yet: its nearest existing parent lies on the same file system,
  // as far as anyone can tell before it is made.
  std::string at = dir.empty() ? std::string(".") : base::Clean(dir);
  long most = -1;
  for (;;) {
    // pathconf returns -1 and leaves errno alone when there is no limit; a stale ENOENT would send
    // the loop on to the parent.
    errno = 0;
    most = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (most > 0 || errno != ENOENT) break;
    std::string up = base::Dir(at);
    // A path that is its own parent, such as the root, ends the climb.
    if (up == at) break;
    at = std::move(up);
  }
  const std::size_t limit = most > 0 ? static_cast<std::size_t>(most) : kDefaultNameMax;
  const std::size_t taken = kPartSuffixRoom + kNumberRoom;
  // The 1 keeps the subtraction from wrapping on a very small limit and meets fitName's need for a
  // max above 0.
  return limit > taken + 1 ? limit - taken : 1;
}

}  // namespace wendloft::httpdl
