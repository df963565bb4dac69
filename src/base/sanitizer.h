// WL_ADDRESS_SANITIZER and WL_THREAD_SANITIZER are defined when the build runs under the
// address or the thread checker: GCC says so with a macro, clang with a feature test.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define WL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define WL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WL_THREAD_SANITIZER 1
#endif
#endif
