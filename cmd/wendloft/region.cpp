/*
 * Finds whether a locale writes the time on a 12-hour or 24-hour clock by reading its time format
 * from the C library and scanning the conversions in it.
 */
#include "region.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

namespace wendloft::desktop {

int HourCycleOf(std::string_view f) {
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != '%') continue;
    size_t j = i + 1;
    // Flags and modifiers between the '%' and the conversion.
    while (j < f.size() && std::string_view("_-0^#EO").find(f[j]) != std::string_view::npos) ++j;
    if (j < f.size() && (f[j] == 'I' || f[j] == 'l' || f[j] == 'r')) return 12;
    i = j;
  }
  return 24;
}

int HourCycle(const platform::Getenv& env) {
  std::string name;
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    name = env(var);
    if (!name.empty()) break;
  }
  if (name.empty()) return 24;
  locale_t loc = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return 24;
  // Read before the free, as the string belongs to loc.
  const int cycle = HourCycleOf(::nl_langinfo_l(T_FMT, loc));
  ::freelocale(loc);
  return cycle;
}

}  // namespace wendloft::desktop
