// A list kept on the heap: a pointer's size while empty, for records with several lists that
// are empty on almost every one of the many held. Copies are deep; it reads as a const
// std::vector, and get() gives the vector itself to change.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace wendloft::base {

// Holds a vector behind one owning pointer that is made on the first change and dropped when an
// assignment, clear(), resize(0) or pop_back() leaves nothing. Reads of the whole list go through
// view(), which falls back on a shared empty vector, and growth goes through get(). Null is not
// the only empty state: get(), reserve() and erase() can leave an allocated vector without
// elements, so emptiness and equality look at the contents. Element access by [], front() and
// back() needs an element to be there.
template <class T>
class BoxedVector {
 public:
  using vector_type = std::vector<T>;
  using value_type = T;
  using size_type = std::size_t;
  using iterator = typename vector_type::iterator;
  using const_iterator = typename vector_type::const_iterator;
  using reference = T&;
  using const_reference = const T&;

  BoxedVector() noexcept = default;
  BoxedVector(const BoxedVector& o) { assign(o.view()); }
  BoxedVector(BoxedVector&&) noexcept = default;
  BoxedVector(const vector_type& v) { assign(v); }
  BoxedVector(vector_type&& v) { assign(std::move(v)); }
  BoxedVector(std::initializer_list<T> l) { assign(vector_type(l)); }

  BoxedVector& operator=(const BoxedVector& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  BoxedVector& operator=(BoxedVector&&) noexcept = default;
  BoxedVector& operator=(const vector_type& v) {
    assign(v);
    return *this;
  }
  BoxedVector& operator=(vector_type&& v) {
    assign(std::move(v));
    return *this;
  }
  BoxedVector& operator=(std::initializer_list<T> l) {
    assign(vector_type(l));
    return *this;
  }

  // The list to read.
  const vector_type& view() const { return p_ ? *p_ : none(); }
  operator const vector_type&() const { return view(); }
  // The list to change; made when there is none.
  vector_type& get() {
    // The new vector has no elements yet, so a caller that adds none leaves an allocated but empty
    // list.
    if (!p_) p_ = std::make_unique<vector_type>();
    return *p_;
  }

  bool empty() const noexcept { return !p_ || p_->empty(); }
  size_type size() const noexcept { return p_ ? p_->size() : 0; }
  const_iterator begin() const { return view().begin(); }
  const_iterator end() const { return view().end(); }
  const_iterator cbegin() const { return view().begin(); }
  const_iterator cend() const { return view().end(); }
  // With no vector, begin() and end() are both value-initialised and compare equal, so a loop over
  // them runs zero times.
  iterator begin() { return p_ ? p_->begin() : iterator(); }
  iterator end() { return p_ ? p_->end() : iterator(); }
  auto rbegin() const { return view().rbegin(); }
  auto rend() const { return view().rend(); }
  const T& at(size_type i) const { return view().at(i); }
  // On a missing list this makes an empty vector, whose at() then throws std::out_of_range.
  T& at(size_type i) { return get().at(i); }
  // Unchecked: the vector must exist and i must be below size().
  const T& operator[](size_type i) const { return (*p_)[i]; }
  T& operator[](size_type i) { return (*p_)[i]; }
  const T& front() const { return p_->front(); }
  T& front() { return p_->front(); }
  const T& back() const { return p_->back(); }
  T& back() { return p_->back(); }
  const T* data() const { return p_ ? p_->data() : nullptr; }

  void clear() noexcept { p_.reset(); }
  void reserve(size_type n) {
    // Reserving nothing does not allocate; reserving more does, though empty() stays true.
    if (n) get().reserve(n);
  }
  void resize(size_type n) {
    if (n == 0) p_.reset();
    else get().resize(n);
  }
  void push_back(const T& v) { get().push_back(v); }
  void push_back(T&& v) { get().push_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return get().emplace_back(std::forward<A>(args)...);
  }
  void assign(size_type n, const T& v) {
    if (n == 0) p_.reset();
    else get().assign(n, v);
  }
  // Into an empty list only at its start, which is also its end.
  iterator insert(const_iterator at, const T& v) { return p_ ? p_->insert(at, v) : (get().push_back(v), p_->begin()); }
  iterator insert(const_iterator at, T&& v) {
    // The comma orders the two steps: the push makes the vector, and only then can p_->begin() be
    // taken.
    return p_ ? p_->insert(at, std::move(v)) : (get().push_back(std::move(v)), p_->begin());
  }
  // The iterators are this list's, so it exists.
  iterator erase(const_iterator at) { return p_->erase(at); }
  // The vector is kept even when its last element goes, so the returned iterator stays valid.
  iterator erase(const_iterator first, const_iterator last) { return p_ ? p_->erase(first, last) : iterator(); }
  void pop_back() {
    p_->pop_back();
    // Dropping the vector here invalidates the iterators taken from it, end() included.
    if (p_->empty()) p_.reset();
  }

  // Comparing the views makes a missing vector equal to an allocated one without elements.
  friend bool operator==(const BoxedVector& a, const BoxedVector& b) { return a.view() == b.view(); }
  friend bool operator==(const BoxedVector& a, const vector_type& b) { return a.view() == b; }

 private:
  static const vector_type& none() {
    static const vector_type empty;
    return empty;
  }
  void assign(const vector_type& v) {
    if (v.empty()) p_.reset();
    else if (p_) *p_ = v;
    else p_ = std::make_unique<vector_type>(v);
  }
  void assign(vector_type&& v) {
    if (v.empty()) p_.reset();
    else if (p_) *p_ = std::move(v);
    else p_ = std::make_unique<vector_type>(std::move(v));
  }

  // Null or a vector that may itself be empty.
  std::unique_ptr<vector_type> p_;
};

}  // namespace wendloft::base
