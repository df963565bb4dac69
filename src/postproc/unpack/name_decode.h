// Zip entry names stored in a legacy code page: one code page guessed per archive
// by scoring the names that are not UTF-8, and the Info-ZIP Unicode Path field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendloft::unpack {

// The candidates, in the order that breaks ties.
enum class codePage { kGBK, kShiftJIS, kBig5, kEUCKR };

// The name of the Unicode Path extra field (ID 0x7075) when its CRC matches the raw
// name, else empty.
std::string unicodePath(std::string_view extra, std::string_view raw_name);

// How well the raw name reads in the code page.
double scoreName(codePage cp, std::string_view raw_name);

class nameDecoder {
 public:
  // Chooses a code page from the names that are not valid UTF-8 (none when all are).
  explicit nameDecoder(const std::vector<std::string>& raw_names);
  std::string decode(std::string_view raw_name) const;
  std::optional<codePage> chosen() const { return page_; }

 private:
  std::optional<codePage> page_;
};

}  // namespace wendloft::unpack
