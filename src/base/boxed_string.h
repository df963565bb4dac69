// A string kept on the heap: a pointer's size while empty, so that records with several
// rarely-set texts stay small when a hundred thousand of them are held. Copies are deep; it
// reads as a const std::string and takes any text.
#pragma once

#include <compare>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace wendloft::base {

// Holds text behind one owning pointer that is null exactly when the text is empty. Construction
// and assignment from other text go through the two private assign overloads, which drop, reuse or
// make the heap string, while moves hand the pointer over and leave the source empty. Reads go
// through view() or str(): with no heap string, view() is an empty view and str() a shared empty
// string. The characters can change only through assignment, clear() and +=, and these keep the
// null rule true.
class BoxedString {
 public:
  BoxedString() noexcept = default;
  BoxedString(const BoxedString& o) { assign(o.view()); }
  BoxedString(BoxedString&&) noexcept = default;
  BoxedString(std::string&& s) { assign(std::move(s)); }
  BoxedString(const std::string& s) { assign(std::string_view(s)); }
  BoxedString(std::string_view s) { assign(s); }
  // A literal converts equally well to std::string and std::string_view, so without this overload
  // the call would be ambiguous. The pointer must not be null.
  BoxedString(const char* s) { assign(std::string_view(s)); }

  BoxedString& operator=(const BoxedString& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  BoxedString& operator=(BoxedString&&) noexcept = default;
  BoxedString& operator=(std::string&& s) {
    assign(std::move(s));
    return *this;
  }
  BoxedString& operator=(const std::string& s) {
    assign(std::string_view(s));
    return *this;
  }
  BoxedString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  BoxedString& operator=(const char* s) {
    assign(std::string_view(s));
    return *this;
  }

  // For empty text the reference is to a string shared by all empty objects, so it does not follow
  // a later assignment to this one.
  const std::string& str() const { return p_ ? *p_ : empty_(); }
  operator const std::string&() const { return str(); }
  std::string_view view() const { return p_ ? std::string_view(*p_) : std::string_view(); }
  operator std::string_view() const { return view(); }

  bool empty() const noexcept { return !p_; }
  std::size_t size() const noexcept { return p_ ? p_->size() : 0; }
  std::size_t length() const noexcept { return size(); }
  const char* c_str() const { return str().c_str(); }
  const char* data() const { return str().data(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  // i may equal size(), which reads the terminating '\0', also when the text is empty.
  char operator[](std::size_t i) const { return str()[i]; }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  bool contains(std::string_view s) const { return view().find(s) != std::string_view::npos; }
  std::size_t find(std::string_view s, std::size_t at = 0) const { return view().find(s, at); }
  std::string substr(std::size_t at, std::size_t n = std::string::npos) const { return str().substr(at, n); }
  void clear() noexcept { p_.reset(); }
  BoxedString& operator+=(std::string_view s) {
    // Appending nothing must not make a heap string, or empty() would be false for empty text.
    if (s.empty()) return *this;
    if (p_) p_->append(s);
    else p_ = std::make_unique<std::string>(s);
    return *this;
  }

  friend bool operator==(const BoxedString& a, const BoxedString& b) { return a.view() == b.view(); }
  friend bool operator==(const BoxedString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const BoxedString& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const BoxedString& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const BoxedString& a, const BoxedString& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const BoxedString& a, std::string_view b) { return a.view() <=> b; }
  friend std::string operator+(const BoxedString& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(std::string_view a, const BoxedString& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const char* a, const BoxedString& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const std::string& a, const BoxedString& b) { return a + b.str(); }
  friend std::string operator+(const BoxedString& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const BoxedString& a, const char* b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& os, const BoxedString& s) { return os << s.view(); }

 private:
  static const std::string& empty_() {
    static const std::string none;
    return none;
  }
  void assign(std::string_view s) {
    // Empty text frees the heap string instead of storing "", which lets empty() be a plain
    // pointer test. Otherwise an existing string is overwritten: from null, "ab" and then "cd"
    // make one heap string, and a following "" drops it.
    if (s.empty()) p_.reset();
    else if (p_) p_->assign(s);
    else p_ = std::make_unique<std::string>(s);
  }
  void assign(std::string&& s) {
    if (s.empty()) p_.reset();
    else if (p_) *p_ = std::move(s);
    else p_ = std::make_unique<std::string>(std::move(s));
  }

  std::unique_ptr<std::string> p_;
};

}  // namespace wendloft::base
