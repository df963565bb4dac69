/*
 * Holds the interfaces' destructors and the one NoDesktop method that calls its answer back.
 */
#include "gui/viewmodel/desktop.h"

namespace wendloft::viewmodel {

Desktop::~Desktop() = default;

BrowserLauncher::~BrowserLauncher() = default;

void NoDesktop::ConfirmRemove(const std::vector<model::Task>&, RemoveAnswer answer) {
  if (answer) answer(false);
}

}  // namespace wendloft::viewmodel
