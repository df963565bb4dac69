// Plugin icons are outside input drawn by the program: an icon is drawn from its own text only.
// SanitizeIcon gives the icon's SVG with every reference to anything else removed, so that no
// drawing of it opens a file or an address:
//   - an href (in any namespace) on an image element that is not a data: image of a raster kind
//     whose bytes are that kind, and on any other element one that is not a "#fragment";
//   - an attribute whose url(...) names anything but a "#fragment";
//   - a style element that imports or names anything but a "#fragment";
//   - processing instructions and the document type declaration.
// Markup that is not one well-formed SVG document, that declares or uses entities, or that
// nests too deep is refused; its plugin shows the initial tile instead.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::manifest {

// The refusal of an icon's markup; its cause tells why.
inline const base::Error ErrBadIcon = base::New("manifest: the icon is not an SVG drawn from itself");

base::Result<std::string> SanitizeIcon(std::string_view svg);

}  // namespace wendloft::manifest
