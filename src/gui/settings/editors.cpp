#include "gui/settings/editors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace wendloft::settings {

bool left(bool submitted, bool focused, bool& remembered) {
  const bool was = remembered;
  remembered = focused;
  return submitted || (was && !focused);
}

int stepDecimals(double step) {
  if (!std::isfinite(step) || step <= 0) return 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10f", step);
  std::string_view text(buf);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  auto digits = text.substr(dot + 1);
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return static_cast<int>(digits.size());
}

double fitNumber(double value, double minimum, double maximum, double step) {
  if (!std::isfinite(value)) value = minimum;
  const double scale = std::pow(10.0, stepDecimals(step));
  const double scaled = value * scale;
  double whole = std::round(scaled);
  // A half that binary fractions store a hair under or over still rounds away from zero.
  const double frac = std::abs(scaled - std::trunc(scaled));
  if (std::abs(frac - 0.5) < 1e-7) whole = std::trunc(scaled) + std::copysign(1.0, scaled);
  return std::max(minimum, std::min(whole / scale, maximum));
}

}  // namespace wendloft::settings
