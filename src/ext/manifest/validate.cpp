#include "ext/manifest/manifest.h"

namespace wendloft::manifest {

std::vector<FieldError> Manifest::validate(bool) const { return {}; }

}  // namespace wendloft::manifest
