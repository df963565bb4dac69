// Sites: the display site of a link, the normal form of a host name and its registrable domain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendloft::model {

// The site shown for a link and used as the key of per-site choices: its host in lower
// case without user information, port and one leading "www."; empty without "://".
std::string SiteOf(std::string_view link);

// The normal form of a host name: trimmed, lower case, without one leading and one
// trailing dot, in its ASCII (IDNA lookup) form; empty when the text is not a host name.
// A name that IDNA refuses is kept as typed (lowered).
std::string SiteHost(std::string_view text);

// The registrable domain of a host name (public suffix plus one label); none for an
// IP address, a bare public suffix or text that is not a host.
std::optional<std::string> Registrable(std::string_view text);

}  // namespace wendloft::model
