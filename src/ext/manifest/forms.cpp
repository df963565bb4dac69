/*
 * Each form is a function that compiles its pattern on the first call and returns the same object
 * afterwards; C++ initialises a static local once even when threads race.
 */
#include "ext/manifest/forms.h"

namespace wendloft::manifest {

namespace {

RE2::Options FormOptions() {
  RE2::Options o;
  // Without this, RE2 logs an error for a pattern it cannot compile.
  o.set_log_errors(false);
  return o;
}

}  // namespace

#define WL_FORM(name, pattern)                     \
  const RE2& name() {                              \
    static const RE2 re(pattern, FormOptions());   \
    return re;                                     \
  }

WL_FORM(languageTagForm, "^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$")
WL_FORM(pluginIDForm, "^[a-z0-9]+(-[a-z0-9]+)*(\\.[a-z0-9]+(-[a-z0-9]+)*)+$")
WL_FORM(wordForm, "^[a-z0-9]+(-[a-z0-9]+)*$")
WL_FORM(schemeForm, "^[a-zA-Z][a-zA-Z0-9+.-]*$")
WL_FORM(optionKeyForm, "^[a-z][a-z0-9_-]{0,39}$")
WL_FORM(sha256Form, "^[0-9a-fA-F]{64}$")
WL_FORM(repositoryForm, "^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$")
WL_FORM(settingKeyForm, "^[a-z][a-zA-Z0-9_-]*$")

#undef WL_FORM

}  // namespace wendloft::manifest
