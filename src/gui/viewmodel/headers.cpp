// The advanced method's settings: the save folder and the request headers, as text or as
// rows, with the Cookie header that carried cookies made.
#include "base/ascii.h"
#include "base/path.h"
#include "base/utf8.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::viewmodel {
namespace {

const std::string kCookie = "Cookie";

// Each line of the text, without its line feed; a text of n line feeds has n + 1 lines.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A header name that can be sent: not empty, no blank, tab or ":".
bool goodName(std::string_view name) { return !name.empty() && name.find_first_of(" \t:") == std::string_view::npos; }

// Each hyphen-separated word with a capital first letter, the rest in lower case.
std::string canonical(std::string_view name) {
  std::string out(name);
  bool first = true;
  for (char& c : out) {
    c = first ? base::ToUpperASCII(c) : base::ToLowerASCII(c);
    first = c == '-';
  }
  return out;
}

// A header line split at its first ":" into a trimmed name and value; none without ":".
std::optional<std::pair<std::string_view, std::string_view>> splitLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{base::TrimSpace(line.substr(0, colon)), base::TrimSpace(line.substr(colon + 1))};
}

base::Error badHeader(std::string_view text) {
  return model::Errorf(model::code::kTaskBadHeader, {{"Name", std::string(text)}});
}

}  // namespace

bool HeaderRow::Empty() const { return base::TrimSpace(Name).empty() && base::TrimSpace(Value).empty(); }

HeaderRow HeaderRow::Split() const {
  HeaderRow out{.Name = std::string(base::TrimSpace(Name)), .Value = std::string(base::TrimSpace(Value))};
  if (!out.Value.empty()) return out;
  if (auto parts = splitLine(out.Name)) return {.Name = std::string(parts->first), .Value = std::string(parts->second)};
  return out;
}

bool HeaderRow::Bad() const { return !Empty() && !goodName(Split().Name); }

std::pair<std::optional<std::map<std::string, std::string>>, int> ParseHeader(std::string_view text) {
  std::map<std::string, std::string> out;
  int n = 0;
  for (std::string_view line : lines(text)) {
    ++n;
    line = base::TrimSpace(line);
    if (line.empty()) continue;
    auto parts = splitLine(line);
    if (!parts || !goodName(parts->first)) return {std::nullopt, n};
    out.insert_or_assign(canonical(parts->first), std::string(parts->second));
  }
  return {std::move(out), 0};
}

std::string HeaderText(const std::map<std::string, std::string>& header) {
  std::string out;
  for (const auto& [name, value] : header) {
    if (!out.empty()) out += '\n';
    out += name + ": " + value;
  }
  return out;
}

std::vector<HeaderRow> HeaderRowsOf(std::string_view text) {
  std::vector<HeaderRow> out;
  for (std::string_view line : lines(text)) {
    line = base::TrimSpace(line);
    if (line.empty()) continue;
    // A line of a colon alone stays as it was written: split, it would be a blank row, which
    // is dropped, where the text editor refuses the line.
    if (auto parts = splitLine(line); parts && !(parts->first.empty() && parts->second.empty())) {
      out.push_back({.Name = std::string(parts->first), .Value = std::string(parts->second)});
    } else {
      out.push_back({.Name = std::string(line)});
    }
  }
  return out;
}

std::string HeaderRowsText(const std::vector<HeaderRow>& rows) {
  std::string out;
  for (const HeaderRow& row : rows) {
    if (row.Empty()) continue;
    const HeaderRow r = row.Split();
    if (!out.empty()) out += '\n';
    out += r.Name + ": " + r.Value;
  }
  return out;
}

void Model::SetSaveDir(std::string_view folder) {
  const bool own = base::Clean(folder) == base::Clean(Client->Settings().SaveDir);
  SaveDir = own ? std::string() : std::string(folder);
}

void Model::SetHeaderAsText(bool on) {
  if (HeaderAsText == on) return;
  if (on) {
    Header = HeaderRowsText(HeaderRows);
  } else {
    HeaderRows = HeaderRowsOf(Header);
  }
  HeaderAsText = on;
}

base::Result<std::map<std::string, std::string>> Model::headers() const {
  if (HeaderAsText) {
    auto [header, bad] = ParseHeader(Header);
    if (header) return std::move(*header);
    return base::Fail(badHeader(base::TrimSpace(lines(Header).at(static_cast<size_t>(bad) - 1))));
  }
  std::map<std::string, std::string> out;
  for (const HeaderRow& row : HeaderRows) {
    if (row.Empty()) continue;
    if (row.Bad()) {
      // Named as the line the text editor would show for it.
      const std::string line = base::TrimSpace(row.Value).empty() ? row.Name : row.Name + ": " + row.Value;
      return base::Fail(badHeader(base::TrimSpace(line)));
    }
    HeaderRow r = row.Split();
    out.insert_or_assign(canonical(r.Name), std::move(r.Value));
  }
  return out;
}

std::vector<model::Cookie> Model::carriedCookies(std::map<std::string, std::string>& header) const {
  if (!carried || carried->cookie.empty()) return {};
  auto it = header.find(kCookie);
  if (it == header.end() || it->second != carried->cookie) return {};
  header.erase(it);
  return carry() ? carried->cookies : std::vector<model::Cookie>{};
}

}  // namespace wendloft::viewmodel
