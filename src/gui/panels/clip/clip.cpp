/*
 * Words a clipboard offer for the banner, quoting a single link and otherwise giving just the
 * count.
 */
#include "gui/panels/clip/clip.h"

#include <cstdint>

#include "i18n/i18n.h"

namespace wendloft::clip {

std::string Sentence(const viewmodel::ClipOffer& offer) {
  if (offer.Links.size() == 1) return i18n::T("clip.one", {{"Link", offer.Links.front()}});
  return i18n::T("clip.many", {{"Count", static_cast<std::int64_t>(offer.Links.size())}});
}

}  // namespace wendloft::clip
