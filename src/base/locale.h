// A UTF-8 character type for the calling thread alone, for C libraries that read or write
// multibyte text by the locale (libarchive's entry names among them).
#pragma once

#include <locale.h>

namespace wendloft::base {

// Sets LC_CTYPE to C.UTF-8 for this thread while it lives; the thread's old locale comes back
// at its end. Where C.UTF-8 is missing it changes nothing.
class ScopedUTF8CType {
 public:
  ScopedUTF8CType() {
    loc_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (loc_ != static_cast<locale_t>(nullptr)) old_ = ::uselocale(loc_);
  }
  ~ScopedUTF8CType() {
    if (loc_ != static_cast<locale_t>(nullptr)) {
      ::uselocale(old_);
      ::freelocale(loc_);
    }
  }
  ScopedUTF8CType(const ScopedUTF8CType&) = delete;
  ScopedUTF8CType& operator=(const ScopedUTF8CType&) = delete;

 private:
  locale_t loc_ = static_cast<locale_t>(nullptr);
  locale_t old_ = static_cast<locale_t>(nullptr);
};

}  // namespace wendloft::base
