/*
 * Compiles patterns with RE2, either to report why one does not compile or to test a value against
 * it. Both entry points build the RE2 afresh with the same options, so nothing is cached or shared
 * between calls.
 */
#include "model/pattern.h"

#include <re2/re2.h>

#include "base/format.h"

namespace wendloft::model {

namespace {

RE2::Options PatternOptions() {
  RE2::Options o;
  // A bad pattern is an ordinary result handed back to the caller, so RE2 should not log it too.
  o.set_log_errors(false);
  return o;
}

// The texts of the usual regular-expression error kinds.
std::string_view ErrorKind(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "internal error";
  }
}

}  // namespace

base::Error PatternError(std::string_view pattern) {
  RE2 re(pattern, PatternOptions());
  if (re.ok()) return {};
  // error_arg is the offending piece of the pattern: `a**` gives `**`.
  return base::Errorf("error parsing regexp: %s: `%s`", ErrorKind(re.error_code()), re.error_arg());
}

bool MatchesWhole(std::string_view pattern, std::string_view value) {
  // The group keeps alternatives under both anchors: a|b becomes ^(?:a|b)$, where ^a|b$ would
  // anchor one side of each.
  std::string anchored = "^(?:" + std::string(pattern) + ")$";
  RE2 re(anchored, PatternOptions());
  if (!re.ok()) return false;
  return RE2::FullMatch(value, re);
}

}  // namespace wendloft::model
