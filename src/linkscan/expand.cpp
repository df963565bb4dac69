/*
 * Expands range patterns in a link, such as "[01-10]", "[a-f]" or two dates joined by "~", into
 * the list of links they stand for. Spans finds the patterns from left to right and gives each a
 * count and a function that makes its values. Count multiplies the counts without making any
 * value, and Expand checks that product against kMaxLinks before it builds the combinations. A
 * bracket that looks like a pattern but has no valid range stays in the link as plain text.
 */
#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "linkscan/linkscan.h"

namespace wendloft::linkscan {

namespace {

// A number range with an optional step, a letter range, or a date range.
const RE2& PatternExpression() {
  // Groups 1 to 3 are the number range and its step, 4 and 5 the letters, 6 and 7 the dates; Spans
  // relies on this numbering. The limit of nine digits keeps the arithmetic far inside 64 bits.
  // Being static, the expression is compiled once.
  static const RE2 re(
      "\\[(\\d{1,9})-(\\d{1,9})(?::(\\d{1,6}))?\\]"
      "|\\[([a-zA-Z])-([a-zA-Z])\\]"
      "|\\[(\\d{4}-?\\d{2}-?\\d{2})~(\\d{4}-?\\d{2}-?\\d{2})\\]");
  return re;
}

// One range pattern found in a link.
struct span {
  size_t start = 0;  // where its "[" is
  size_t end = 0;    // just after its "]"
  // Called only when the link is really expanded, so a huge range costs nothing to count. The
  // functions capture plain values and don't refer to the link.
  std::function<std::vector<std::string>()> values;
  // Stays 0 when the range is invalid, and Spans then drops it.
  std::int64_t count = 0;
};

// Expects nothing but digits, and few enough to fit; the callers pass at most nine. An empty text
// gives 0.
std::int64_t ToInt(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// Fills s.count and s.values for a number range; count 0 when it has none.
void NumberRange(std::string_view from_text, std::string_view to_text, std::string_view step_text,
                 span& s) {
  std::int64_t from = ToInt(from_text), to = ToInt(to_text);
  std::int64_t step = step_text.empty() ? 1 : ToInt(step_text);
  // A step of 0 would divide by zero on the way to the count.
  if (step < 1) return;
  std::int64_t dir = to < from ? -1 : 1;
  // Both ends count, but the last is reached only if the step lands on it: [1-10:4] gives 9 / 4 +
  // 1 = 3 values, 1, 5 and 9.
  s.count = (to < from ? from - to : to - from) / step + 1;
  // A leading zero in the first number sets the width: [08-10] gives 08, 09, 10, while [8-10] is
  // not padded. The second number has no say.
  int width = from_text.size() >= 2 && from_text[0] == '0' ? static_cast<int>(from_text.size()) : 0;
  s.values = [from, dir, step, width, n = s.count] {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    char buf[32];
    for (std::int64_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(from + dir * i * step));
      out.emplace_back(buf);
    }
    return out;
  };
}

void LetterRange(char from, char to, span& s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // Between "Z" and "a" ASCII has punctuation, so a range of mixed case is refused. Within one
  // case it may run backwards: [c-a] gives c, b, a.
  if (upper(from) != upper(to)) return;
  int dir = to < from ? -1 : 1;
  s.count = (to < from ? from - to : to - from) + 1;
  s.values = [from, dir, n = s.count] {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < n; ++i) out.emplace_back(1, static_cast<char>(from + dir * i));
    return out;
  };
}

// A calendar date in the layout "YYYY-MM-DD" (hyphens) or "YYYYMMDD".
std::optional<std::chrono::sys_days> ParseDate(std::string_view s, bool hyphens) {
  // The length is checked first, so the fixed positions read below exist.
  if (s.size() != (hyphens ? 10u : 8u)) return std::nullopt;
  if (hyphens && (s[4] != '-' || s[7] != '-')) return std::nullopt;
  size_t m = hyphens ? 5 : 4, d = hyphens ? 8 : 6;
  for (size_t i : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, m, m + 1, d, d + 1}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  std::chrono::year_month_day ymd{
      std::chrono::year(static_cast<int>(ToInt(s.substr(0, 4)))),
      std::chrono::month(static_cast<unsigned>(ToInt(s.substr(m, 2)))),
      std::chrono::day(static_cast<unsigned>(ToInt(s.substr(d, 2))))};
  // Refuses days that the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

std::string FormatDate(std::chrono::sys_days day, bool hyphens) {
  std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, hyphens ? "%04d-%02u-%02u" : "%04d%02u%02u",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

void DateRange(std::string_view from_text, std::string_view to_text, span& s) {
  // The first date decides the layout for both, and also for the output. The expression lets a
  // half-hyphenated date like 2024-0501 through; ParseDate turns it down by its length.
  bool hyphens = from_text.find('-') != std::string_view::npos;
  if (from_text.size() != to_text.size()) return;
  auto from = ParseDate(from_text, hyphens), to = ParseDate(to_text, hyphens);
  if (!from || !to) return;
  int dir = *to < *from ? -1 : 1;
  // Counted in calendar days with both ends: from 2024-02-28 to 2024-03-01 is 2 + 1 = 3, as that
  // year has a February 29.
  s.count = (*to < *from ? *from - *to : *to - *from).count() + 1;
  s.values = [from = *from, dir, hyphens, n = s.count] {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < n; ++i) {
      out.push_back(FormatDate(from + std::chrono::days(dir * i), hyphens));
    }
    return out;
  };
}

std::vector<span> Spans(std::string_view link) {
  std::vector<span> spans;
  size_t begin = 0;
  if (size_t scheme = link.find("://"); scheme != std::string_view::npos) {
    // Only the path, query and fragment: a host name is never expanded.
    begin = link.find_first_of("/?#", scheme + 3);
    // A link that ends with its host has nothing to expand. Text without "://" is searched from
    // its start.
    if (begin == std::string_view::npos) return spans;
  }
  const RE2& re = PatternExpression();
  re2::StringPiece text(link.data(), link.size());
  re2::StringPiece g[8];
  size_t pos = begin;
  while (pos < link.size() && re.Match(text, pos, link.size(), RE2::UNANCHORED, g, 8)) {
    auto sv = [](re2::StringPiece p) { return std::string_view(p.data(), p.size()); };
    span s;
    s.start = static_cast<size_t>(g[0].data() - link.data());
    s.end = s.start + g[0].size();
    // Moves past the match even if the range proves invalid, so the loop always advances.
    pos = s.end;
    // A group that took no part in the match has null data, which tells the three kinds apart.
    // Group 3 may be null here too and then reads as an empty step, meaning 1.
    if (g[1].data() != nullptr) {
      NumberRange(sv(g[1]), sv(g[2]), sv(g[3]), s);
    } else if (g[4].data() != nullptr) {
      LetterRange(g[4][0], g[5][0], s);
    } else {
      DateRange(sv(g[6]), sv(g[7]), s);
    }
    if (s.count > 0) spans.push_back(std::move(s));
  }
  return spans;
}

int CountOf(const std::vector<span>& spans) {
  std::int64_t product = 1;
  for (const auto& s : spans) {
    product *= s.count;
    // Checked after each factor, so the product is small before the next multiplication and can't
    // overflow. Any larger total is reported as kMaxLinks + 1.
    if (product > kMaxLinks) return kMaxLinks + 1;
  }
  return static_cast<int>(product);
}

}  // namespace

// A link without patterns counts as 1, the empty product.
int Count(std::string_view link) { return CountOf(Spans(link)); }

base::Result<std::vector<std::string>> Expand(std::string_view link) {
  std::vector<span> spans = Spans(link);
  if (spans.empty()) return std::vector<std::string>{std::string(link)};
  // Has to come before any values are made, since it is what bounds the memory used below.
  if (CountOf(spans) > kMaxLinks) return base::Fail(ErrTooMany);
  // Starts with one empty prefix, so that the first pattern yields one item per value; an empty
  // list would stay empty.
  std::vector<std::string> prefixes{std::string()};
  size_t last = 0;
  for (const auto& s : spans) {
    std::string_view literal = link.substr(last, s.start - last);
    std::vector<std::string> values = s.values();
    std::vector<std::string> next;
    next.reserve(prefixes.size() * values.size());
    // Each prefix is joined with each value, so the last pattern changes fastest: "/[1-2][a-b]"
    // gives /1a, /1b, /2a, /2b.
    for (const auto& p : prefixes) {
      for (const auto& v : values) {
        std::string item;
        item.reserve(p.size() + literal.size() + v.size());
        item.append(p).append(literal).append(v);
        next.push_back(std::move(item));
      }
    }
    prefixes = std::move(next);
    last = s.end;
  }
  // Adds the text after the last pattern, which may be empty.
  for (auto& p : prefixes) p.append(link.substr(last));
  return prefixes;
}

}  // namespace wendloft::linkscan
