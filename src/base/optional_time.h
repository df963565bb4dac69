// An optional time in a time's size: the earliest time a clock can hold stands for none,
// a time no clock reading nor RFC 3339 text gives. Reads like std::optional<Time> and
// converts to and from it.
#pragma once

#include <optional>
#include <stdexcept>

#include "base/time.h"

namespace wendloft::base {

class OptionalTime {
 public:
  using value_type = Time;

  constexpr OptionalTime() noexcept = default;
  constexpr OptionalTime(std::nullopt_t) noexcept {}
  constexpr OptionalTime(Time t) noexcept : t_(t) {}
  constexpr OptionalTime(const std::optional<Time>& t) noexcept : t_(t ? *t : kNone) {}

  constexpr OptionalTime& operator=(std::nullopt_t) noexcept {
    t_ = kNone;
    return *this;
  }
  constexpr OptionalTime& operator=(Time t) noexcept {
    t_ = t;
    return *this;
  }
  constexpr OptionalTime& operator=(const std::optional<Time>& t) noexcept {
    t_ = t ? *t : kNone;
    return *this;
  }

  constexpr Time& emplace(Time t = {}) noexcept {
    t_ = t;
    return t_;
  }
  constexpr void reset() noexcept { t_ = kNone; }

  constexpr bool has_value() const noexcept { return t_ != kNone; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr Time& operator*() noexcept { return t_; }
  constexpr const Time& operator*() const noexcept { return t_; }
  constexpr const Time* operator->() const noexcept { return &t_; }
  const Time& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return t_;
  }
  constexpr Time value_or(Time fallback) const noexcept { return has_value() ? t_ : fallback; }

  constexpr operator std::optional<Time>() const noexcept {
    return has_value() ? std::optional<Time>(t_) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalTime& a, const OptionalTime& b) noexcept { return a.t_ == b.t_; }
  friend constexpr bool operator==(const OptionalTime& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend constexpr bool operator==(const OptionalTime& a, const Time& b) noexcept { return a.has_value() && a.t_ == b; }
  // Against a std::optional both ways, so that its templates, which would take this for a
  // value, are never picked.
  friend constexpr bool operator==(const OptionalTime& a, const std::optional<Time>& b) noexcept {
    return a == OptionalTime(b);
  }
  friend constexpr bool operator==(const std::optional<Time>& a, const OptionalTime& b) noexcept {
    return OptionalTime(a) == b;
  }

 private:
  static constexpr Time kNone = Time::min();
  Time t_ = kNone;
};

}  // namespace wendloft::base
