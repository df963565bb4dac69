#include "ext/manifest/forms.h"

namespace wendloft::manifest {

namespace {

RE2::Options FormOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

}  // namespace

const RE2& languageTagForm() {
  static const RE2 re("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$", FormOptions());
  return re;
}

}  // namespace wendloft::manifest
