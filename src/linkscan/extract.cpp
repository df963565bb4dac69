#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "base/ascii.h"
#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "linkscan/csv.h"
#include "linkscan/html_refs.h"
#include "linkscan/linkscan.h"

namespace wendloft::linkscan {

namespace {

// A scheme at an ASCII word boundary, then every character that cannot end a
// link in running text: blanks, angle brackets, quotes, CJK letters and
// punctuation, full-width forms, curly quotes and the ellipsis. Group 1 is the
// scheme part.
const RE2& LinkExpression() {
  static const RE2 re(
      "(?i)\\b((?:https?|ftps?|sftp)://|magnet:\\?)"
      "[^\\t\\n\\f\\r <>\"'`\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}"
      "\\x{3000}-\\x{303F}\\x{FF00}-\\x{FFEF}\\x{201C}\\x{201D}\\x{2018}\\x{2019}\\x{2026}]*");
  return re;
}

bool IsTorrentPath(std::string_view line) {
  size_t sep = line.find_last_of("/\\");
  size_t dot = line.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  if (!base::EqualFoldASCII(line.substr(dot), ".torrent")) return false;
  if (line.find("://") != std::string_view::npos) return false;
  if (line.starts_with("/") || line.starts_with("~/")) return true;
  return line.size() >= 3 && line[1] == ':' && (line[2] == '\\' || line[2] == '/');
}

// Drops trailing punctuation and closing brackets that have no opening partner
// inside the link.
std::string_view TrimMatch(std::string_view m) {
  auto count = [&](char c) { return static_cast<long>(std::ranges::count(m, c)); };
  long open_paren = count('('), close_paren = count(')');
  long open_square = count('['), close_square = count(']');
  long open_curly = count('{'), close_curly = count('}');
  constexpr std::string_view kPunctuation = ".,;:!?'\"*_~";
  while (!m.empty()) {
    char c = m.back();
    bool drop = kPunctuation.find(c) != std::string_view::npos ||
                (c == ')' && open_paren < close_paren) ||
                (c == ']' && open_square < close_square) ||
                (c == '}' && open_curly < close_curly);
    if (!drop) break;
    close_paren -= c == ')';
    close_square -= c == ']';
    close_curly -= c == '}';
    m.remove_suffix(1);
  }
  return m;
}

}  // namespace

std::vector<std::string> Extract(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  auto take = [&](std::string s) {
    if (s.empty() || taken.contains(s)) return;
    taken.insert(s);
    out.push_back(std::move(s));
  };
  const RE2& re = LinkExpression();
  while (true) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::TrimSpace(line);
    if (IsTorrentPath(line)) {
      take(std::string(line));
    } else {
      re2::StringPiece whole(line.data(), line.size());
      re2::StringPiece match[2];
      size_t pos = 0;
      auto take_match = [&](std::string_view m, size_t scheme) {
        m = TrimMatch(m);
        // A scheme with nothing after it ("http://", "magnet:?" cut to "magnet") is no link.
        if (m.size() > scheme) take(std::string(m));
      };
      while (pos < line.size() && re.Match(whole, pos, line.size(), RE2::UNANCHORED, match, 2)) {
        pos = static_cast<size_t>(match[0].data() - line.data()) + match[0].size();
        std::string_view m(match[0].data(), match[0].size());
        if (m.find('&') == std::string_view::npos) {
          take_match(m, match[1].size());
          continue;
        }
        // A decoded reference may be a character that ends a link ("&#9;", "&lt;"): the
        // decoded text is read for links again by the same rules.
        const std::string decoded = DecodeHTMLReferences(m);
        re2::StringPiece dwhole(decoded.data(), decoded.size());
        re2::StringPiece dmatch[2];
        size_t dpos = 0;
        while (dpos < decoded.size() &&
               re.Match(dwhole, dpos, decoded.size(), RE2::UNANCHORED, dmatch, 2)) {
          dpos = static_cast<size_t>(dmatch[0].data() - decoded.data()) + dmatch[0].size();
          take_match(std::string_view(dmatch[0].data(), dmatch[0].size()), dmatch[1].size());
        }
      }
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

base::Result<std::vector<std::string>> FromFile(std::string_view name, std::istream& in) {
  std::string content;
  constexpr size_t kLimit = static_cast<size_t>(kMaxFileBytes) + 1;
  constexpr size_t kChunk = 1 << 16;
  while (content.size() < kLimit && in) {
    size_t old = content.size();
    content.resize(std::min(old + kChunk, kLimit));
    in.read(content.data() + old, static_cast<std::streamsize>(content.size() - old));
    content.resize(old + static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return base::Fail(base::Errorf("linkscan: reading %s failed", name));
  if (content.size() > static_cast<size_t>(kMaxFileBytes)) return base::Fail(ErrTooLarge);

  std::string_view text = content;
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  if (!base::EqualFoldASCII(base::Ext(name), ".csv")) return Extract(text);

  // One line per cell.
  std::string cells;
  bool first = true;
  for (const auto& record : ReadCSV(text)) {
    for (const auto& field : record) {
      if (!first) cells.push_back('\n');
      first = false;
      cells.append(field);
    }
  }
  return Extract(cells);
}

}  // namespace wendloft::linkscan
