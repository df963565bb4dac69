// Error values: a failure is a value, never an exception.
//
// An empty Error means success. A failure holds an immutable, shared node with
// its text, an optional wrapped cause, an optional list of joined errors and an
// optional typed payload. Copies share the node, so identity comparison (Is)
// finds sentinels through any number of wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wendloft::base {

// A typed value carried by an error node; found with As<T>.
class Payload {
 public:
  virtual ~Payload() = default;
};

class [[nodiscard]] Error {
 public:
  Error() = default;

  // True when this is a failure.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The whole text of the failure ("" for success).
  const std::string& Text() const;

  // The wrapped cause (empty when none or for a joined error).
  Error Unwrap() const;
  // The joined errors of Join (empty otherwise).
  const std::vector<Error>& Joined() const;
  // This node's own payload, or null.
  const Payload* OwnPayload() const;

  // Same node (not the same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;  // one for a wrap; many for a join
    bool joined = false;
    std::shared_ptr<const Payload> payload;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

  friend Error New(std::string text);
  friend Error Wrap(std::string text, Error cause);
  friend Error WrapMany(std::string text, std::vector<Error> causes);
  friend Error Join(std::vector<Error> errs);
  friend Error WithPayload(std::string text, std::shared_ptr<const Payload> payload, Error cause);

  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A new failure with the text.
Error New(std::string text);
// A new failure with the text (which should already hold the cause's text) and the cause.
Error Wrap(std::string text, Error cause);
// As Wrap, with several causes (several %w).
Error WrapMany(std::string text, std::vector<Error> causes);
// The failures joined: texts on lines of their own; empty errors dropped; empty when none is left.
Error Join(std::vector<Error> errs);
// A failure that carries a payload; its cause is optional.
Error WithPayload(std::string text, std::shared_ptr<const Payload> payload, Error cause = {});

// Whether target's node is err or stands anywhere in its chain (causes and joined lists).
bool Is(const Error& err, const Error& target);

// The first payload of type T in the chain, or null.
template <class T>
const T* As(const Error& err);

namespace detail {
const void* FindPayload(const Error& err, const void* (*cast)(const Payload*));
}

template <class T>
const T* As(const Error& err) {
  auto cast = [](const Payload* p) -> const void* { return dynamic_cast<const T*>(p); };
  return static_cast<const T*>(detail::FindPayload(err, cast));
}

}  // namespace wendloft::base
