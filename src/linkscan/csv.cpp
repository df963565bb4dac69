#include "linkscan/csv.h"

namespace wendloft::linkscan {

namespace {

// Splits content into lines that keep their "\n"; a "\r\n" ending becomes "\n",
// and a last line without an ending loses a trailing "\r".
class Lines {
 public:
  explicit Lines(std::string_view s) : rest_(s) {}

  bool Next(std::string& line) {
    if (rest_.empty()) return false;
    size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line.assign(rest_);
      rest_ = {};
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.assign(rest_.substr(0, nl + 1));
    rest_.remove_prefix(nl + 1);
    if (line.size() >= 2 && line[line.size() - 2] == '\r') {
      line.erase(line.size() - 2, 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
};

size_t NewlineWidth(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

}  // namespace

std::vector<std::vector<std::string>> ReadCSV(std::string_view content) {
  std::vector<std::vector<std::string>> records;
  Lines lines(content);
  std::string buf;
  while (lines.Next(buf)) {
    if (buf.size() == NewlineWidth(buf)) continue;  // empty line
    std::vector<std::string> record;
    std::string_view line = buf;
    // One field per pass; `line` is what is left of the current line.
    for (;;) {
      if (line.empty() || line.front() != '"') {
        size_t comma = line.find(',');
        if (comma != std::string_view::npos) {
          record.emplace_back(line.substr(0, comma));
          line.remove_prefix(comma + 1);
          continue;
        }
        record.emplace_back(line.substr(0, line.size() - NewlineWidth(line)));
        break;
      }
      // Quoted field.
      line.remove_prefix(1);
      std::string field;
      bool more_fields = false;
      for (;;) {
        size_t q = line.find('"');
        if (q != std::string_view::npos) {
          field.append(line.substr(0, q));
          line.remove_prefix(q + 1);
          if (!line.empty() && line.front() == '"') {
            field.push_back('"');
            line.remove_prefix(1);
          } else if (!line.empty() && line.front() == ',') {
            line.remove_prefix(1);
            more_fields = true;
            break;
          } else if (line.size() == NewlineWidth(line)) {
            break;
          } else {
            field.push_back('"');  // a stray quote is text
          }
        } else if (!line.empty()) {
          // The field goes on over the next line (its "\n" is part of it).
          field.append(line);
          if (!lines.Next(buf)) break;
          line = buf;
        } else {
          break;  // the content ended inside the quotes
        }
      }
      record.push_back(std::move(field));
      if (!more_fields) break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace wendloft::linkscan
