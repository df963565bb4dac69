// Reading response headers: Content-Range, Retry-After, Content-Disposition
// (RFC 2231 / 6266 parameters) and the file name a response gives. Private to
// the package.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "engine/reserve.h"

namespace wendloft::httpdl {

// The most a Retry-After may hold back the next try.
inline constexpr std::chrono::seconds kMaxRetryAfter{300};

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = -1;  // -1 for "*"
  bool valid = false;
};

// "bytes FIRST-LAST/TOTAL" with TOTAL a number or "*", LAST >= FIRST.
ContentRange contentRange(std::string_view text);

// The floor a Retry-After value sets for the next try, read at `now`: seconds
// or an HTTP date, held between 0 and kMaxRetryAfter; 0 for an empty,
// negative or unreadable value.
std::chrono::nanoseconds retryAfter(std::string_view value, std::chrono::system_clock::time_point now);

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime), in UTC;
// none outside the range of system_clock.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

struct MediaType {
  std::string type;                           // lower case
  std::map<std::string, std::string> params;  // names in lower case; extended values decoded
};

// A MIME value with parameters (a media type or a disposition), with RFC 2231
// continuations and extended values in UTF-8 or US-ASCII; none when it does not parse.
std::optional<MediaType> parseMediaType(std::string_view value);

// A name made safe for a file: "/", "\", control characters (C0, DEL and C1) and
// bidirectional controls become "_", other format characters (zero-width spaces, byte-order
// marks) go, invalid UTF-8 becomes U+FFFD, white space around it goes; empty when the
// result is ".", "..", empty or only "_".
std::string clean(std::string_view name);

// The longest extension fitName keeps, its dot included.
inline constexpr std::size_t kMaxKeptExt = 16;
// The file system's limit on a name when it tells none.
inline constexpr std::size_t kDefaultNameMax = 255;
// What the partial file's suffix and the free-name rule's highest number (" (9999)") add
// to a name.
inline constexpr std::size_t kPartSuffixRoom = engine::kPartSuffix.size();
inline constexpr std::size_t kNumberRoom = std::string_view(" (9999)").size();
static_assert(engine::kMaxNameNumber <= 9999);

// The name cut to at most max bytes (max > 0): its extension kept, whole characters only,
// white space at the cut dropped; the name itself when it fits.
std::string fitName(std::string_view name, std::size_t max);
// The longest name a file in the folder may be given: the file system's limit less what the
// partial file and a numbered free name add.
std::size_t nameRoom(std::string_view dir);

// The file name a response gives: from its Content-Disposition, else from the
// last element of the final URL's path, else "download".
std::string filename(std::string_view content_disposition, const base::URL& final_url);

}  // namespace wendloft::httpdl
