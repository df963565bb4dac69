/*
 * Looks for one flag by exact comparison, at any position.
 */
#include "args.h"

#include <algorithm>

namespace wendloft::desktop {

bool background(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--background") != args.end();
}

}  // namespace wendloft::desktop
