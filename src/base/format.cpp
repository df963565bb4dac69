/*
 * Turns a printf-like format and typed arguments into text, and also provides quoting and duration
 * text. Format scans the string, reads flags, width, precision and verb into a Spec, and passes it
 * with the next argument to FormatOne. That picks a formatter by the argument's kind and the verb,
 * and Pad usually brings the result to the width. Mistakes in a format do not stop the work: they
 * appear in the output as marks starting with "%!". Errors given to %w are also collected in
 * order, beside the text.
 */
#include "base/format.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace wendloft::base {

// When the text is owned, the view has to point into this object's own copy; copying the view of o
// would leave it dangling once o is gone. A view of outside text is copied as it is, so that text
// must outlive both.
FmtArg& FmtArg::operator=(const FmtArg& o) {
  if (this == &o) return *this;
  kind_ = o.kind_;
  owned_ = o.owned_;
  views_owned_ = o.views_owned_;
  str_ = views_owned_ ? std::string_view(owned_) : o.str_;
  i_ = o.i_;
  u_ = o.u_;
  f_ = o.f_;
  b_ = o.b_;
  err_ = o.err_;
  list_ = o.list_;
  type_ = o.type_;
  return *this;
}

FmtArg& FmtArg::operator=(FmtArg&& o) noexcept {
  // Without this a self-move would reach the clear below and lose the text.
  if (this == &o) return *this;
  kind_ = o.kind_;
  owned_ = std::move(o.owned_);
  views_owned_ = o.views_owned_;
  // a short text moves by copying its bytes, so the view is made anew either way
  str_ = views_owned_ ? std::string_view(owned_) : o.str_;
  i_ = o.i_;
  u_ = o.u_;
  f_ = o.f_;
  b_ = o.b_;
  err_ = o.err_;
  list_ = std::move(o.list_);
  type_ = o.type_;
  // The source is left with an empty text and an empty view, so it no longer refers to bytes that
  // now belong here.
  o.owned_.clear();
  o.str_ = {};
  o.views_owned_ = false;
  return *this;
}

std::string DurationString(std::chrono::nanoseconds d) {
  // Largest unit first, like "1h2m3.5s"; under a second in ns, µs or ms.
  std::int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // Negated as unsigned, because the smallest 64-bit value has no positive counterpart and
  // negating it as signed would overflow.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  // Filled from the end towards the front, so units are written smallest first and w marks where
  // the text begins. The longest result, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[40];
  int w = sizeof buf;
  auto put = [&](char c) { buf[--w] = c; };
  // Writes the fraction of v/10^prec without trailing zeros; leaves v = the integer part.
  auto fmt_frac = [&](std::uint64_t val, int prec) -> std::uint64_t {
    // Digits come lowest first, and nothing is written until one is not zero. For 1500 with prec 3
    // the two zeros are dropped, "5" and "." are written, and 1 is returned, giving "1.5". If the
    // whole fraction is zero, the point is left out too.
    bool print = false;
    for (int i = 0; i < prec; i++) {
      int digit = static_cast<int>(val % 10);
      print = print || digit != 0;
      if (print) put(static_cast<char>('0' + digit));
      val /= 10;
    }
    if (print) put('.');
    return val;
  };
  auto fmt_int = [&](std::uint64_t val) {
    // The loop below writes nothing for zero, yet an hour has to read "1h0m0s".
    if (val == 0) {
      put('0');
      return;
    }
    while (val > 0) {
      put(static_cast<char>('0' + val % 10));
      val /= 10;
    }
  };
  if (u < 1000000000ULL) {
    int prec = 0;
    put('s');
    if (u < 1000ULL) {
      prec = 0;
      put('n');
    } else if (u < 1000000ULL) {
      prec = 3;
      // "µ" in UTF-8, written backwards
      put('\xb5');
      put('\xc2');
    } else {
      prec = 6;
      put('m');
    }
    u = fmt_frac(u, prec);
    fmt_int(u);
  } else {
    put('s');
    // For 3723500000000 ns this writes ".5" and leaves 3723 seconds. That gives 3 seconds and 62
    // minutes, then 2 minutes and 1 hour: "1h2m3.5s".
    u = fmt_frac(u, 9);
    fmt_int(u % 60);
    u /= 60;
    if (u > 0) {
      put('m');
      fmt_int(u % 60);
      u /= 60;
      if (u > 0) {
        put('h');
        fmt_int(u);
      }
    }
  }
  if (neg) put('-');
  return std::string(buf + w, sizeof buf - w);
}

// Tells whether a character may stand as itself in quoted text. Of the spaces only the plain one
// may: U+00A0 is a separator, not a letter, mark, number, punctuation or symbol, so it ends up
// escaped.
bool IsPrint(char32_t r) {
  if (r == U' ') return true;
  if (r < 0x20 || (r >= 0x7f && r < 0xa0)) return false;
  // Surrogates and values above the Unicode range are turned away before the cast to ICU's signed
  // type.
  if (r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return false;
  std::int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(r));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

namespace {

const char kHex[] = "0123456789abcdef";

void AppendEscapedRune(std::string& out, char32_t r, bool ascii_only) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out += kHex[(r >> 4) & 0xf];
    out += kHex[r & 0xf];
  } else if (!ascii_only && IsPrint(r)) {
    AppendRune(out, r);
  } else if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += kHex[(r >> s) & 0xf];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kHex[(r >> s) & 0xf];
  }
}

std::string QuoteWith(std::string_view s, bool ascii_only, char q = '"') {
  std::string out;
  out.reserve(s.size() + 2);
  out += q;
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = DecodeRune(s.substr(i));
    // A length of 1 marks a byte that is not valid UTF-8, which is kept visible as "\xff" or the
    // like. A real U+FFFD in the text is three bytes long and is handled as an ordinary character.
    if (r == kRuneError && n == 1) {
      out += "\\x";
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
      i += 1;
      continue;
    }
    i += n;
    // Only the quote in use is escaped, so a double quote inside single quotes stays as it is.
    if (r == static_cast<char32_t>(q) || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      continue;
    }
    AppendEscapedRune(out, r, ascii_only);
  }
  out += q;
  return out;
}

// Nothing can be escaped between backquotes, so the text must be valid UTF-8 without a backquote
// or a control character other than tab. U+FEFF is refused as well, since it would be invisible.
bool CanBackquote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = DecodeRune(s.substr(i));
    i += n;
    if (n > 1) {
      if (r == 0xfeff) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7f) return false;
  }
  return true;
}

// The largest width or precision a verb takes.
constexpr int kMaxWidth = 1000000;

// Holds one parsed directive. A width or precision of -1 means it was not given, which differs
// from 0: "%.0f" asks for no decimals, while "%f" takes the default.
struct Spec {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

void Pad(std::string& out, std::string_view body, const Spec& sp, bool numeric) {
  // Width counts characters and not bytes, so "é" takes one place although it is two bytes long.
  int n = static_cast<int>(RuneCount(body));
  if (sp.width <= n) {
    out += body;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width - n);
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
    return;
  }
  if (sp.zero && numeric) {
    // zeros go after the sign
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
    return;
  }
  out.append(fill, sp.zero ? '0' : ' ');
  out += body;
}

// Takes the magnitude and the sign apart, so the smallest signed value needs no special case. The
// parts are joined as sign, prefix and digits.
std::string FormatUnsigned(std::uint64_t u, bool neg, const Spec& sp) {
  int base = 10;
  const char* digits = "0123456789abcdef";
  switch (sp.verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; digits = "0123456789ABCDEF"; break;
    case 'o': case 'O': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string num;
  if (u == 0) num = "0";
  while (u > 0) {
    num.insert(num.begin(), digits[u % base]);
    u /= base;
  }
  auto zeros_to = [&num](int size) {
    if (static_cast<int>(num.size()) < size) num.insert(0, static_cast<size_t>(size) - num.size(), '0');
  };
  if (sp.prec >= 0) {
    // An explicit precision of 0 prints no digits at all for the value 0.
    if (sp.prec == 0 && num == "0") num.clear();
    zeros_to(sp.prec);
  } else if (sp.zero && !sp.minus && sp.width > 0) {
    // The zeros have to sit between the prefix and the digits, so room is what the width leaves
    // after sign and prefix. For "%#08x" and 255 it is 6, which gives "0000ff" and then
    // "0x0000ff". Pad then finds the width already filled.
    int room = sp.width - ((neg || sp.plus || sp.space) ? 1 : 0);
    if (sp.sharp && base == 16) room -= 2;
    if (sp.verb == 'O' || (sp.sharp && base == 8)) room -= (base == 8 && sp.verb == 'O') ? 2 : 1;
    if (sp.sharp && base == 2) room -= 2;
    zeros_to(room);
  }
  std::string prefix;
  if (sp.sharp) {
    if (base == 16) prefix = sp.verb == 'X' ? "0X" : "0x";
    if (base == 2) prefix = "0b";
    // The octal mark is a leading zero, added only when the digits do not start with one: 8 gives
    // "010", while 0 stays "0".
    if (base == 8 && (num.empty() || num[0] != '0')) prefix = "0";
  }
  if (sp.verb == 'O') prefix = "0o";
  std::string sign;
  if (neg) sign = "-";
  else if (sp.plus) sign = "+";
  else if (sp.space) sign = " ";
  return sign + prefix + num;
}

// Shortest digits of v: the digit string and the decimal point position.
void ShortestDigits(double v, std::string& digs, int& dp) {
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back as the same value. 1500
  // comes as "1.5e+03", so digs is "15" and dp is 4; 0.05 comes as "5e-02", so digs is "5" and dp
  // is -1. The value must be finite and not negative, as FormatFloat makes sure.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  digs.clear();
  for (char c : mant)
    if (c != '.') digs += c;
  while (digs.size() > 1 && digs.back() == '0') digs.pop_back();
  dp = exp + 1;
  if (digs == "0") dp = 1;
}

std::string FormatFloat(double v, const Spec& sp) {
  std::string body;
  if (std::isnan(v)) {
    body = "NaN";
  } else if (std::isinf(v)) {
    body = v < 0 ? "-Inf" : (sp.plus ? "+Inf" : "Inf");
  } else {
    char verb = sp.verb == 'v' ? 'g' : sp.verb;
    // Read from the sign bit, because a comparison with 0 would miss negative zero. The digits are
    // then made from the absolute value.
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    if ((verb == 'g' || verb == 'G') && sp.prec < 0) {
      std::string digs;
      int dp;
      ShortestDigits(a, digs, dp);
      int nd = static_cast<int>(digs.size());
      int exp = dp - 1;
      // 123456 has exponent 5 and is written in full, while 1234567 has 6 and becomes
      // "1.234567e+06". At the small end 0.0001 stays plain and 0.00001 becomes "1e-05", with the
      // exponent filled to two digits.
      if (exp < -4 || exp >= 6) {  // shortest form: exponent from 1e+06 on
        body = digs.substr(0, 1);
        if (nd > 1) body += "." + digs.substr(1);
        body += verb == 'G' ? 'E' : 'e';
        body += exp < 0 ? '-' : '+';
        int ae = exp < 0 ? -exp : exp;
        if (ae < 10) body += '0';
        body += std::to_string(ae);
      } else if (dp <= 0) {
        // The point lies before the first digit. For 0.05, dp is -1, so one zero goes between "0."
        // and "5".
        body = "0." + std::string(static_cast<size_t>(-dp), '0') + digs;
      } else if (dp >= nd) {
        // The point lies at or after the last digit. For 1500, dp is 4 with two digits, so two
        // zeros follow "15" and no point is written.
        body = digs + std::string(static_cast<size_t>(dp - nd), '0');
      } else {
        body = digs.substr(0, dp) + "." + digs.substr(dp);
      }
    } else {
      // The verb goes into the format string as it is, so only the float verbs that FormatOne and
      // BadVerb let through may arrive here. %F becomes %f, which differs only for infinity and
      // NaN, and those were handled above.
      char f[8] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
      int prec = sp.prec < 0 ? 6 : sp.prec;
      // The first call only measures, so a large value with many decimals cannot overrun a fixed
      // buffer. The second writes its ending null onto the one the string already has.
      int n = std::snprintf(nullptr, 0, f, prec, a);
      body.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
      if (n > 0) std::snprintf(body.data(), body.size() + 1, f, prec, a);
    }
    if (neg) body = "-" + body;
    else if (sp.plus) body = "+" + body;
    else if (sp.space) body = " " + body;
  }
  return body;
}

void FormatOne(std::string& out, const FmtArg& a, const Spec& sp, std::vector<Error>* wrapped);

// Describes an argument that does not fit its verb, with type and value, as in "%!d(string=hi)".
// The value is shown plainly, so a float gets a fresh Spec and does not inherit the directive's
// flags.
std::string BadVerb(const FmtArg& a, char verb) {
  std::string s = "%!";
  s += verb;
  s += '(';
  switch (a.kind()) {
    case FmtArg::Kind::Str: s += "string=" + std::string(a.str()); break;
    case FmtArg::Kind::Int: s += std::string(a.type_name()) + "=" + std::to_string(a.int_value()); break;
    case FmtArg::Kind::Uint: s += std::string(a.type_name()) + "=" + std::to_string(a.uint_value()); break;
    case FmtArg::Kind::Float: {
      Spec g;
      g.verb = 'g';
      s += "float64=" + FormatFloat(a.float_value(), g);
      break;
    }
    case FmtArg::Kind::Bool: s += std::string("bool=") + (a.bool_value() ? "true" : "false"); break;
    case FmtArg::Kind::Err:
      s += *a.error() ? "*errors.errorString=" + a.error()->Text() : "<nil>";
      break;
    case FmtArg::Kind::List: s += "[]"; break;
  }
  s += ')';
  return s;
}

void FormatString(std::string& out, std::string_view s, const Spec& sp) {
  switch (sp.verb) {
    case 'v':
    case 's': {
      if (sp.prec >= 0) {
        size_t i = 0;
        // Precision counts characters, so a cut does not fall inside one: "%.2s" of "héllo" keeps
        // "hé", which is three bytes.
        for (int n = 0; n < sp.prec && i < s.size(); n++) i += DecodeRune(s.substr(i)).second;
        s = s.substr(0, i);
      }
      Pad(out, s, sp, false);
      return;
    }
    case 'q': {
      std::string q;
      // "%#q" prefers raw backquotes and falls back to an escaped string when the text cannot
      // stand between them.
      if (sp.sharp && CanBackquote(s)) q = "`" + std::string(s) + "`";
      else q = sp.plus ? QuoteToASCII(s) : Quote(s);
      Pad(out, q, sp, false);
      return;
    }
    case 'x':
    case 'X': {
      const char* digits = sp.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      std::string h;
      for (size_t i = 0; i < s.size(); i++) {
        if (sp.space && i > 0) h += ' ';
        // For "hi", "%x" gives "6869", "%#x" gives "0x6869", "% x" gives "68 69" and "%# x" gives
        // "0x68 0x69".
        if (sp.sharp && (sp.space || i == 0)) h += sp.verb == 'x' ? "0x" : "0X";
        unsigned char b = static_cast<unsigned char>(s[i]);
        h += digits[b >> 4];
        h += digits[b & 0xf];
      }
      Pad(out, h, sp, false);
      return;
    }
    default: break;
  }
  // An error's text also comes through here, so a wrong verb for an error is reported as a string.
  FmtArg tmp(s);
  out += BadVerb(tmp, sp.verb);
}

void FormatOne(std::string& out, const FmtArg& a, const Spec& sp, std::vector<Error>* wrapped) {
  switch (a.kind()) {
    case FmtArg::Kind::Str:
      // %w is meant for errors, so a string leaves the switch and is reported as a bad verb.
      if (sp.verb == 'w') break;
      FormatString(out, a.str(), sp);
      return;
    case FmtArg::Kind::Err: {
      const Error& e = *a.error();
      // A null wrapped means %w is not accepted at this place, as inside a list. The error's text
      // then goes to FormatString with the verb still "w" and is reported as bad.
      if (sp.verb == 'w' && wrapped) {
        if (!e) {
          out += "%!w(<nil>)";
          return;
        }
        wrapped->push_back(e);
        // FormatString does not know "w", so the text is written as for %v with the same flags and
        // width.
        Spec v = sp;
        v.verb = 'v';
        FormatString(out, e.Text(), v);
        return;
      }
      if (!e) {
        if (sp.verb == 'v') Pad(out, "<nil>", sp, false);
        else out += std::string("%!") + sp.verb + "(<nil>)";
        return;
      }
      FormatString(out, e.Text(), sp);
      return;
    }
    case FmtArg::Kind::Bool:
      if (sp.verb == 't' || sp.verb == 'v') {
        Pad(out, a.bool_value() ? "true" : "false", sp, false);
        return;
      }
      break;
    case FmtArg::Kind::Int:
    case FmtArg::Kind::Uint: {
      bool neg = a.kind() == FmtArg::Kind::Int && a.int_value() < 0;
      // The magnitude is taken in unsigned arithmetic, since negating the smallest signed value
      // would overflow.
      std::uint64_t u = a.kind() == FmtArg::Kind::Uint ? a.uint_value()
                        : neg ? 0 - static_cast<std::uint64_t>(a.int_value())
                              : static_cast<std::uint64_t>(a.int_value());
      switch (sp.verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'O':
        case 'b': {
          Spec s2 = sp;
          if (s2.verb == 'v') s2.verb = 'd';
          Pad(out, FormatUnsigned(u, neg, s2), sp, sp.prec < 0);
          return;
        }
        case 'c': {
          std::string r;
          AppendRune(r, static_cast<char32_t>(u));
          Pad(out, r, sp, false);
          return;
        }
        case 'q': {
          std::string r;
          AppendRune(r, static_cast<char32_t>(u));
          std::string q = QuoteWith(r, sp.plus, '\'');
          Pad(out, q, sp, false);
          return;
        }
        case 'U': {
          char buf[32];
          // At least four digits, so 65 gives "U+0041"; larger values take as many as they need.
          std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(u));
          Pad(out, buf, sp, false);
          return;
        }
        // Integers are not turned into floats, so these verbs are reported as bad.
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          break;
        default:
          break;
      }
      break;
    }
    case FmtArg::Kind::Float:
      switch (sp.verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          Pad(out, FormatFloat(a.float_value(), sp), sp, true);
          return;
        default:
          break;
      }
      break;
    case FmtArg::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& e : a.list()) {
        if (!first) out += ' ';
        first = false;
        // Elements get the full Spec, so the width applies to each and not to the list: "%03d" of
        // 1 and 2 gives "[001 002]".
        FormatOne(out, e, sp, nullptr);
      }
      out += ']';
      return;
    }
  }
  // The cases that left the switch without returning end here.
  out += BadVerb(a, sp.verb);
}

}  // namespace

std::string Quote(std::string_view s) { return QuoteWith(s, false); }
std::string QuoteToASCII(std::string_view s) { return QuoteWith(s, true); }

namespace detail {

Formatted Format(std::string_view f, std::span<const FmtArg> args) {
  Formatted res;
  std::string& out = res.text;
  out.reserve(f.size() + 16 * args.size());
  size_t argi = 0;
  size_t i = 0;
  while (i < f.size()) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out += f.substr(i);
      break;
    }
    out += f.substr(i, pct - i);
    i = pct + 1;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    // A zero is taken as a flag here, before the width is read, so "%08d" means zero padding with
    // width 8.
    for (; i < f.size(); i++) {
      char c = f[i];
      if (c == '+') sp.plus = true;
      else if (c == '-') sp.minus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = true;
      else break;
    }
    // A width or precision from an argument or the text; beyond kMaxWidth it is refused:
    // a "*" argument as BADWIDTH or BADPREC, digits by taking the rest of the format.
    auto read_num = [&](int& dst, const char* bad) {
      if (i < f.size() && f[i] == '*') {
        i++;
        // An unsigned argument is refused like any other kind that is not Int.
        if (argi < args.size() && args[argi].kind() == FmtArg::Kind::Int &&
            args[argi].int_value() >= -kMaxWidth && args[argi].int_value() <= kMaxWidth) {
          dst = static_cast<int>(args[argi].int_value());
        } else {
          out += bad;
        }
        // The argument is used up even when refused, so the following verbs still meet the
        // arguments meant for them.
        if (argi < args.size()) argi++;
        return;
      }
      if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        dst = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
          dst = dst * 10 + (f[i++] - '0');
          // Checked after each digit, so dst is at most 1000000 before it is multiplied and cannot
          // overflow. Moving i to the end makes the caller write "%!(NOVERB)" and stop.
          if (dst > kMaxWidth) {
            dst = -1;
            i = f.size();
            return;
          }
        }
      }
    };
    bool star = i < f.size() && f[i] == '*';
    // read_num reports a bad argument only by writing to out, so a changed length is how the code
    // below knows about it.
    size_t mark = out.size();
    read_num(sp.width, "%!(BADWIDTH)");
    if (star && out.size() == mark && sp.width < 0) {
      // a negative width argument pads on the right
      sp.minus = true;
      sp.width = -sp.width;
    }
    if (i < f.size() && f[i] == '.') {
      i++;
      // A point without digits means precision 0, not the default.
      sp.prec = 0;
      star = i < f.size() && f[i] == '*';
      mark = out.size();
      read_num(sp.prec, "%!(BADPREC)");
      // A refused argument leaves the precision as if none had been given.
      if (star && out.size() != mark) sp.prec = -1;
      if (sp.prec < 0) {
        // A negative argument is within read_num's range but makes no sense as a precision, so it
        // is reported here.
        if (star && out.size() == mark) out += "%!(BADPREC)";
        sp.prec = -1;
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // Zeros on the right would change the number, turning 5 into 500, so the minus flag wins.
    if (sp.minus) sp.zero = false;
    auto [verb, n] = DecodeRune(f.substr(i));
    i += n;
    // "%%" prints a percent sign and uses up no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    sp.verb = static_cast<char>(verb);
    if (argi >= args.size()) {
      out += "%!";
      AppendRune(out, verb);
      out += "(MISSING)";
      continue;
    }
    // This is the one place that passes the list for %w, so only errors given directly as
    // arguments can be wrapped.
    FormatOne(out, args[argi++], sp, &res.wrapped);
  }
  // Arguments that no verb asked for are listed at the end as type=value, separated by commas, so
  // that they do not go unnoticed.
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); k++) {
      if (k > argi) out += ", ";
      std::string v;
      Spec s;
      s.verb = 'v';
      FormatOne(v, args[k], s, nullptr);
      out += std::string(args[k].type_name()) + "=" + v;
    }
    out += ")";
  }
  return res;
}

}  // namespace detail
}  // namespace wendloft::base
