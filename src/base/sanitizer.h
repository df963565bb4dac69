// WL_ADDRESS_SANITIZER is defined when the build runs under the address checker: GCC says so
// with a macro, clang with a feature test.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define WL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WL_ADDRESS_SANITIZER 1
#endif
#endif
