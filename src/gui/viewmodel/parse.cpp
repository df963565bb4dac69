// Links from the add panel's text, and the handler list of a batch's links.
#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "gui/viewmodel/viewmodel.h"
#include "linkscan/linkscan.h"

namespace wendloft::viewmodel {

// Sorts each line's finds into links, invalid lines and links that expand too far. Links keep the
// order of the text, and a repeat is dropped.
Parsed parse(std::string_view text) {
  Parsed out;
  std::set<std::string, std::less<>> seen;
  size_t start = 0;
  // With <= an empty text still takes one harmless turn; start then passes the end and the loop
  // stops.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = base::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;

    const std::vector<std::string> found = linkscan::Extract(line);
    if (found.empty()) {
      out.invalid.emplace_back(line);
      continue;
    }
    for (const std::string& link : found) {
      auto links = linkscan::Expand(link);
      if (!links && base::Is(links.error(), linkscan::ErrTooMany)) {
        out.tooMany.push_back(link);
        continue;
      }
      // Any other expansion error keeps the link as written.
      if (!links) links = std::vector<std::string>{link};
      // Counts the extra links, before repeats are dropped: one link that expands to five adds
      // four.
      if (links->size() > 1) out.expanded += static_cast<std::int64_t>(links->size()) - 1;
      for (std::string& l : *links) {
        if (seen.insert(l).second) out.links.push_back(std::move(l));
      }
    }
  }
  return out;
}

// Drops the advanced handler and keeps the order of the rest.
std::vector<model::Handler> ofOne(const std::vector<model::Handler>& handlers) {
  std::vector<model::Handler> out;
  std::ranges::copy_if(handlers, std::back_inserter(out),
                       [](const model::Handler& h) { return h.ID != kAdvancedHandler; });
  return out;
}

}  // namespace wendloft::viewmodel
