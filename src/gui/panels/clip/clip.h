// What the clipboard banner says, Qt-free. The offer itself lives in the view model
// (Clip, HoverClip, AcceptClip, DismissClip); the Qt Quick side reads it through ClipBridge.
#pragma once

#include <string>

#include "gui/viewmodel/records.h"

namespace wendloft::clip {

// "A link to download on the clipboard: <link>" for one link, else how many there are.
std::string Sentence(const viewmodel::ClipOffer& offer);

}  // namespace wendloft::clip
