// Printf-style formatting with the verbs our message texts use:
//   %s text, %d integer, %q quoted text (backslash escapes), %v default form
//   (a list in square brackets), %w an error that stays attached as the cause,
//   %x/%X hex, %t bool, %f/%e/%g floats, %c rune, %o, %b, %%,
// with the flags + - # 0 and space, a width and a precision.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace wendloft::base {

// The text of a duration: "1.5s", "2m0s", "1h0m0s", "500ms", "1µs", "0s".
std::string DurationString(std::chrono::nanoseconds d);

// Double-quoted text with backslash escapes for quotes, backslashes, bytes that
// are not valid UTF-8 (\xNN) and characters that do not print (\uNNNN, \UNNNNNNNN).
std::string Quote(std::string_view s);
// As Quote, and every non-ASCII character is escaped too.
std::string QuoteToASCII(std::string_view s);
// Whether the character prints: letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrint(char32_t r);

class FmtArg;

template <class T>
concept HasStringMethod = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// One argument of Sprintf. Holds views of the caller's values; lives only for the call.
class FmtArg {
 public:
  enum class Kind : std::uint8_t { Str, Int, Uint, Float, Bool, Err, List };

  FmtArg(const char* s) : kind_(Kind::Str), str_(s ? s : "") {}
  FmtArg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  FmtArg(bool b) : kind_(Kind::Bool), b_(b) {}
  FmtArg(char c) : kind_(Kind::Int), i_(static_cast<unsigned char>(c)), type_("uint8") {}
  FmtArg(char32_t c) : kind_(Kind::Int), i_(static_cast<std::int64_t>(c)), type_("int32") {}
  FmtArg(const Error& e) : kind_(Kind::Err), err_(&e) {}

  template <std::signed_integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
  FmtArg(T v) : kind_(Kind::Int), i_(v), type_("int") {}

  template <std::unsigned_integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool> && !std::same_as<T, char32_t>)
  FmtArg(T v) : kind_(Kind::Uint), u_(v), type_("uint") {}

  template <std::floating_point T>
  FmtArg(T v) : kind_(Kind::Float), f_(static_cast<double>(v)), type_("float64") {}

  template <class Rep, class Period>
  FmtArg(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::Str),
        owned_(DurationString(std::chrono::duration_cast<std::chrono::nanoseconds>(d))),
        views_owned_(true) {
    str_ = owned_;
  }

  template <HasStringMethod T>
    requires(!std::convertible_to<const T&, std::string_view>)
  FmtArg(const T& v) : kind_(Kind::Str), owned_(v.String()), views_owned_(true) {
    str_ = owned_;
  }

  template <std::ranges::input_range R>
    requires(!std::convertible_to<const R&, std::string_view> && !HasStringMethod<R>)
  FmtArg(const R& r) : kind_(Kind::List) {
    for (const auto& e : r) list_.emplace_back(e);
  }

  // A copy or a moved-to argument views its own copy of an owned text, never the source's.
  FmtArg(const FmtArg& o) { *this = o; }
  FmtArg(FmtArg&& o) noexcept { *this = std::move(o); }
  FmtArg& operator=(const FmtArg& o);
  FmtArg& operator=(FmtArg&& o) noexcept;

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  std::int64_t int_value() const { return i_; }
  std::uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  bool bool_value() const { return b_; }
  const Error* error() const { return err_; }
  const std::vector<FmtArg>& list() const { return list_; }
  const char* type_name() const { return type_; }

 private:
  Kind kind_ = Kind::Str;
  std::string_view str_;
  std::string owned_;
  bool views_owned_ = false;  // str_ views owned_
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  const Error* err_ = nullptr;
  std::vector<FmtArg> list_;
  const char* type_ = "string";
};

namespace detail {
struct Formatted {
  std::string text;
  std::vector<Error> wrapped;  // the %w arguments, in order
};
Formatted Format(std::string_view format, std::span<const FmtArg> args);
}  // namespace detail

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return detail::Format(format, std::span<const FmtArg>(list, sizeof...(A))).text;
}

// A new error with the formatted text; each %w argument becomes a cause.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  auto f = detail::Format(format, std::span<const FmtArg>(list, sizeof...(A)));
  if (f.wrapped.empty()) return New(std::move(f.text));
  if (f.wrapped.size() == 1) return Wrap(std::move(f.text), std::move(f.wrapped.front()));
  return WrapMany(std::move(f.text), std::move(f.wrapped));
}

}  // namespace wendloft::base
