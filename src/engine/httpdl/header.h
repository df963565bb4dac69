// Helpers for request header maps, whose names compare without letter case.
// Shared with the engines and the node that build request headers.
#pragma once

#include <string>
#include <string_view>

#include "engine/httpdl/transport.h"

namespace wendloft::httpdl {

// Whether the map has the field (names compared without letter case).
bool hasField(const Header& h, std::string_view name);
// Sets the field, replacing any entry whose name differs only in letter case.
void setField(Header& h, const std::string& name, std::string value);
// The canonical form of a field name: "content-type" -> "Content-Type". A name
// with a character that a field name may not hold is returned as it is.
std::string canonicalKey(std::string_view name);

}  // namespace wendloft::httpdl
