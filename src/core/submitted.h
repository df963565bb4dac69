// The extras a submission brings besides its link (request headers, cookies, a
// connection count, a proxy, a choice and options): the checks that admit them and
// the rules that put them onto resolved resources. No state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/handler/handler.h"
#include "model/cookie.h"
#include "model/resource.h"
#include "model/selection.h"
#include "model/submission.h"

namespace wendloft::core {

inline constexpr std::size_t kMaxHeaders = 50;
inline constexpr std::size_t kMaxHeaderName = 256;
inline constexpr std::size_t kMaxHeaderValue = 8192;
inline constexpr std::size_t kMaxCookies = 500;
inline constexpr std::size_t kMaxCookieName = 256;
inline constexpr std::size_t kMaxCookieValue = 8192;
inline constexpr std::size_t kMaxCookieDomain = 253;
inline constexpr std::size_t kMaxCookiePath = 1024;
inline constexpr std::size_t kMaxCookieBytes = 65536;
inline constexpr std::int64_t kMaxConnections = 64;
inline constexpr std::int64_t kMaxChoiceQuality = 10000;
inline constexpr std::size_t kMaxChoiceSubtitles = 20;
inline constexpr std::size_t kMaxChoiceKinds = 8;

using HeaderMap = std::map<std::string, std::string>;

// "content-length" -> "Content-Length", "TE" -> "Te".
std::string canonicalHeader(std::string_view name);
// 1 to 256 visible ASCII characters other than the separators.
bool headerName(std::string_view name);
// At most 50 headers ("api.bad_request"); the first bad name in byte order, a refused
// name or a bad value gives "task.bad_header" with Name as submitted.
base::Error checkHeader(const HeaderMap& header);
// Puts the submitted headers under the resources' own (which win). Authorization and
// Cookie go only to "http" resources on the same site as the submitted link.
void applyHeader(std::vector<model::Resource>& resources, const HeaderMap& header, std::string_view link);

// The cookie limits; any break is "api.bad_request".
base::Error checkCookies(const std::vector<model::Cookie>& cookies);
// Gives web and plugin resources the submitted cookies that apply to their host; a
// cookie without a domain belongs to the submitted link's host alone.
void applyCookies(std::vector<model::Resource>& resources, const std::vector<model::Cookie>& cookies,
                  std::string_view link);

// A connection count of 0 to 64 and a proxy that passes the settings' test.
base::Error checkOptions(std::int64_t connections, const std::optional<model::Proxy>& proxy);
base::Error checkChoice(const std::optional<model::Choice>& choice);
// The choice as a selection with the options laid over it, checked by the selection rules.
base::Result<model::Selection> selectionOf(const model::Submission& sub);

// One selection per resource, each resource replaced by the form the method makes of
// it with the selection (unchanged for a method that does not rewrite resources).
std::vector<model::Selection> applySelection(const handler::Registry& reg, std::string_view handler,
                                             std::vector<model::Resource>& resources, const model::Selection& sel);

}  // namespace wendloft::core
