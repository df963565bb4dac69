// Helpers of the sniffer that its tests reach too; not for other packages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "browser/sniffer.h"

namespace wendloft::browser {

// The placeholders of the page script, each in it once.
inline constexpr std::string_view kKeyPlaceholder = "__WEND_SNIFF_KEY__";
inline constexpr std::string_view kSecretPlaceholder = "__WEND_SNIFF_SECRET__";

// The page script as built in, placeholders unfilled.
std::string_view scriptTemplate();
// Fills a buffer with random bytes.
using RandomSource = base::Error (*)(unsigned char* out, std::size_t n);
// NewSniffer over another random source.
std::unique_ptr<Sniffer> newSnifferFrom(RandomSource random);
// n bytes of the system's random source in lower-case hexadecimal. A failing source stops
// the program ("browser: no randomness: " and the cause).
std::string randomHex(std::size_t n);

// The script template with every placeholder replaced.
std::string fillScript(std::string_view key, std::string_view secret);

// The text as a JSON string literal, safe inside a script (no "<", ">", "&", U+2028 or U+2029
// left as they are).
std::string jsString(std::string_view s);
// A display name for an address: its path's last element decoded, else the hint trimmed and
// cut to kMaxNameBytes (at a character boundary).
std::string nameOf(std::string_view address, std::string_view hint);

struct SnifferAccess {
  static const std::string& Key(const Sniffer& s) { return s.key_; }
  static const std::string& Secret(const Sniffer& s) { return s.secret_; }
  static std::string ReadExpr(const Sniffer& s) { return s.readExpr(); }
};

}  // namespace wendloft::browser
