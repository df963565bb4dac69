// An optional value kept on the heap: a pointer's size while absent, so that records with many
// rarely-set parts stay small when thousands of them are held. Copies are deep, and it reads
// like std::optional (and converts to and from it).
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace wendloft::base {

// A null p_ means absent, and a held T belongs to exactly one Boxed.
template <class T>
class Boxed {
 public:
  using value_type = T;

  constexpr Boxed() noexcept = default;
  constexpr Boxed(std::nullopt_t) noexcept {}
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  // Moving hands over the pointer, so the source becomes absent, whereas a moved-from
  // std::optional still holds a value.
  Boxed(Boxed&&) noexcept = default;
  Boxed(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  Boxed(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
  // The exclusions keep this template off the other constructors' arguments; a non-const Boxed
  // would otherwise match U&& better than const Boxed&.
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  Boxed(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}

  Boxed& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  // When both sides hold a value, assign() copies into the existing T, so references to it stay
  // valid.
  Boxed& operator=(const Boxed& other) {
    if (this != &other) assign(other.p_.get());
    return *this;
  }
  // Takes over the other's T: references into the old value dangle, unlike after a copy.
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(const std::optional<T>& v) {
    assign(v ? &*v : nullptr);
    return *this;
  }
  Boxed& operator=(std::optional<T>&& v) {
    if (!v) p_.reset();
    else if (p_) *p_ = std::move(*v);
    else p_ = std::make_unique<T>(std::move(*v));
    return *this;
  }
  // T must be both constructible and assignable from U, since which one is used depends on whether
  // a value is held.
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && std::is_assignable_v<T&, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  Boxed& operator=(U&& v) {
    if (p_) *p_ = std::forward<U>(v);
    else p_ = std::make_unique<T>(std::forward<U>(v));
    return *this;
  }

  template <class... A>
  T& emplace(A&&... args) {
    // The new T is built before the old one is freed, so args may refer to the old value, and a
    // throwing constructor leaves it in place.
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Unchecked, as in std::optional: the caller must know a value is held, or use value(), which
  // throws.
  T& operator*() & { return *p_; }
  const T& operator*() const& { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() & {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  const T& value() const& {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }

  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const Boxed& a, std::nullopt_t) noexcept { return !a.p_; }
  // The constraint lets a T without == still be boxed. Two absent values are equal; an absent and
  // a present one are not.
  friend bool operator==(const Boxed& a, const Boxed& b)
    requires requires(const T& x) { x == x; }
  {
    return a.p_ && b.p_ ? *a.p_ == *b.p_ : !a.p_ && !b.p_;
  }

 private:
  // A null v clears the value; otherwise an existing allocation is reused.
  void assign(const T* v) {
    if (!v) p_.reset();
    else if (p_) *p_ = *v;
    else p_ = std::make_unique<T>(*v);
  }

  std::unique_ptr<T> p_;
};

}  // namespace wendloft::base
