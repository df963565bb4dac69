// The option rules shared by every command, and the column aligner.
#include <algorithm>
#include <charconv>
#include <ostream>

#include "cli/cli.h"

namespace wendloft::cli {
namespace {

// Only these twelve spellings count, so "tRuE" and "yes" are refused. The empty optional keeps a
// bad value apart from a plain false.
std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

// std::from_chars reads a minus sign but no plus sign, so one leading plus is taken off by hand:
// "+1080" gives 1080, while "+" and "++1" are refused.
std::optional<std::int64_t> parseInt(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be used up, which refuses "12a" and "1.5". A number beyond 64 bits is
  // refused through ec.
  if (ec != std::errc{} || p != v.data() + v.size()) return std::nullopt;
  return n;
}

// The option's name without its dashes, and its "=" value when it has one.
std::pair<std::string, std::optional<std::string>> split(std::string_view arg) {
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  // Only the first "=" divides, so "-option=k=2" gives the value "k=2". "--dir=" has an empty
  // value, which is not the same as having none.
  auto eq = arg.find('=');
  if (eq == std::string_view::npos) return {std::string(arg), std::nullopt};
  return {std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

}  // namespace

std::optional<bool> ParseTruth(std::string_view v) { return parseBool(v); }
std::optional<std::int64_t> ParseWhole(std::string_view v) { return parseInt(v); }

// The set keeps only the pointer and its kind, and Parse casts back by that kind. The variable
// must therefore outlive every parse.
void OptionSet::Switch(const std::string& name, bool* v) { opts_[name] = {Kind::kSwitch, v}; }
void OptionSet::Text(const std::string& name, std::string* v) { opts_[name] = {Kind::kText, v}; }
void OptionSet::Int(const std::string& name, std::int64_t* v) { opts_[name] = {Kind::kInt, v}; }
void OptionSet::List(const std::string& name, std::vector<std::string>* v) { opts_[name] = {Kind::kList, v}; }

bool OptionSet::IsSwitch(std::string_view name) const {
  auto it = opts_.find(name);
  return it != opts_.end() && it->second.kind == Kind::kSwitch;
}

void OptionSet::PrintOptions() const {
  err_ << "Options of " << name_ << ":\n";
  for (const auto& [name, o] : opts_) {
    err_ << "  -" << name;
    switch (o.kind) {
      case Kind::kSwitch: break;
      case Kind::kInt: err_ << " N"; break;
      default: err_ << " value"; break;
    }
    err_ << "\n";
  }
}

// The result is false each time, so that a caller can report and fail in one statement.
bool OptionSet::complain(const std::string& text) {
  err_ << text << "\n";
  if (usage_) {
    usage_();
  } else {
    PrintOptions();
  }
  return false;
}

// Reads options up to the first positional argument, a stop word or "--". Values are stored as
// they are met, so those before a mistake stay set, and nothing resets the variables between
// calls: a list keeps growing, which parseInterspersed relies on.
bool OptionSet::Parse(const std::vector<std::string>& args) {
  consumed_.clear();
  rest_.clear();
  size_t i = 0;
  bool ok = true;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "--") {
      // The dashes are recorded as consumed, since endedByDashes later has to see them.
      consumed_.push_back(a);
      ++i;
      break;
    }
    // A lone "-" and an empty argument count as positional.
    if (a.size() < 2 || a[0] != '-' || std::ranges::find(stop_, a) != stop_.end()) break;
    if (a.starts_with("---")) {
      ok = complain("bad flag syntax: " + a);
      break;
    }
    auto [name, value] = split(a);
    consumed_.push_back(a);
    ++i;
    if (name == "h" || name == "help") {
      // Help that was not defined as an option prints the list without a complaint, but still
      // fails the parse.
      if (!opts_.contains(name)) {
        PrintOptions();
        ok = false;
        break;
      }
    }
    auto it = opts_.find(name);
    if (it == opts_.end() || name.empty()) {
      ok = complain("flag provided but not defined: -" + name);
      break;
    }
    Opt& o = it->second;
    // A switch takes a value only after "=". In "--wait false" the word "false" is left as a
    // positional argument.
    if (o.kind == Kind::kSwitch) {
      bool b = true;
      if (value) {
        auto p = parseBool(*value);
        if (!p) {
          ok = complain("invalid boolean value \"" + *value + "\" for -" + name);
          break;
        }
        b = *p;
      }
      *static_cast<bool*>(o.ptr) = b;
      continue;
    }
    if (!value) {
      if (i >= args.size()) {
        ok = complain("flag needs an argument: -" + name);
        break;
      }
      // The next argument is taken whatever it looks like, so "--dir --" sets dir to "--".
      value = args[i];
      consumed_.push_back(args[i]);
      ++i;
    }
    switch (o.kind) {
      case Kind::kText: *static_cast<std::string*>(o.ptr) = *value; break;
      case Kind::kList: static_cast<std::vector<std::string>*>(o.ptr)->push_back(*value); break;
      case Kind::kInt: {
        auto n = parseInt(*value);
        // This returns at once because a break here would leave only the inner switch, not the
        // loop.
        if (!n) return complain("invalid value \"" + *value + "\" for flag -" + name);
        *static_cast<std::int64_t*>(o.ptr) = *n;
        break;
      }
      case Kind::kSwitch: break;
    }
  }
  if (!ok) return false;
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

// Tells a closing "--" from one that was an option's value, by walking the consumed arguments with
// the same rule as Parse.
bool endedByDashes(const OptionSet& set, const std::vector<std::string>& consumed) {
  for (size_t i = 0; i < consumed.size(); ++i) {
    const std::string& a = consumed[i];
    if (a == "--") return i + 1 == consumed.size();
    std::string_view name = a;
    while (name.starts_with('-')) name.remove_prefix(1);
    // An option that is no switch and has no "=" took the next argument, so that one is stepped
    // over.
    if (name.find('=') == std::string_view::npos && !set.IsSwitch(name)) ++i;
  }
  return false;
}

// Parses again after each positional argument. For "a --wait b -- --c" the rounds take a, then
// --wait and b, then the dashes, after which "--c" is positional unread.
std::optional<std::vector<std::string>> parseInterspersed(OptionSet& set, const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  std::vector<std::string> left = args;
  for (;;) {
    if (!set.Parse(left)) return std::nullopt;
    left = set.rest();
    if (endedByDashes(set, set.consumed())) {
      pos.insert(pos.end(), left.begin(), left.end());
      return pos;
    }
    if (left.empty()) return pos;
    pos.push_back(left.front());
    left.erase(left.begin());
  }
}

void Aligner::Row(const std::string& tabbed) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    auto tab = tabbed.find('\t', start);
    cells.push_back(tabbed.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  rows_.push_back(std::move(cells));
}

namespace {
// Display width: code points, not bytes.
size_t width(std::string_view s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "ä" is one wide
  // though it has two bytes.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

void Aligner::Write(std::ostream& out) const {
  std::vector<size_t> widths;
  for (const auto& r : rows_) {
    // The last cell of a row is not measured, so a long one does not widen its column for other
    // rows.
    for (size_t i = 0; i + 1 < r.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], width(r[i]));
    }
  }
  for (const auto& r : rows_) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // With a widest cell of 3, "ID" gets 3 + 2 - 2 = 3 spaces. The first pass measured each cell
      // padded here, so at least two spaces follow.
      if (i + 1 < r.size()) line.append(std::max<size_t>(widths[i] + 2, 2) - width(r[i]), ' ');
    }
    out << line << "\n";
  }
}

}  // namespace wendloft::cli
