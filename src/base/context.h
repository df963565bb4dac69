// Contexts: cancellation, deadlines and request-scoped values for calls that can block.
//
// A Context is a cheap copyable handle. Background() (also the default-constructed
// Context) is never done and holds no values. Children are made with WithCancel,
// WithCancelCause, WithDeadline, WithTimeout, WithoutCancel and WithValue.
//
// Cancelling a context cancels all its descendants with the same error and cause.
// A child made under a cancellable parent is registered with that parent until the
// child ends (then it unregisters), or until nothing can observe the child any more
// (no handle to it or its descendants, no pending AfterFunc). Still, call the cancel
// function when the work is finished, so that a deadline's timer goes at once.
//
// Threads: AfterFunc callbacks run synchronously on the thread that ends the context
// (the one calling cancel; the clock's timer thread for a deadline), after every
// context lock has been released, so a callback may use contexts freely; keep them
// short (closing a socket, waking a waiter). On a context that is already done,
// AfterFunc runs the callback itself before it returns: do not call it while holding
// a lock the callback takes. Nothing here starts a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace wendloft::base {

// Err() of a context ended by a cancel function (or by a parent so ended).
inline const Error ErrCanceled = New("context canceled");
// Err() of a context whose deadline passed (or whose parent's deadline passed).
inline const Error ErrDeadlineExceeded = New("context deadline exceeded");

class Clock;
class Context;

namespace detail {
struct CancelState;
struct ContextNode;
struct AfterFuncEntry;
struct ContextAccess;
}  // namespace detail

// A typed key of WithValue, compared by address. Declare keys as
// `inline const ContextKey<T> kName;` (one object for the whole program).
template <class T>
struct ContextKey {};

// The waitable "done" signal of a context. Copies share the signal; holding one keeps
// the context's cancellation alive like a Context does.
class DoneSignal {
 public:
  DoneSignal() = default;

  // True once the context is done.
  bool IsSet() const;
  // True when the signal can never be set (Background, WithoutCancel and their value children).
  bool IsNever() const;

  // Blocks until the context is done (forever when IsNever()).
  void Wait() const;
  // Blocks until done or the time has passed; true when done.
  bool WaitFor(std::chrono::nanoseconds d) const;
  bool WaitUntil(std::chrono::steady_clock::time_point t) const;

 private:
  friend struct detail::ContextAccess;
  std::shared_ptr<const detail::ContextNode> node_;  // null: Background
};

class Context {
 public:
  // Background: never done, no deadline, no values.
  Context() = default;

  DoneSignal Done() const;
  // Empty while not done; then ErrCanceled or ErrDeadlineExceeded.
  Error Err() const;
  // Why the context ended: the cause given to cancel (or to a deadline), else Err(); empty while not done.
  Error Cause() const;
  // The time (in the clock that made it) at which the context ends by itself, if any.
  std::optional<std::chrono::system_clock::time_point> Deadline() const;

  // The value stored under key by this context or its nearest ancestor that has one, or null.
  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(ValueOf(&key));
  }

 private:
  friend struct detail::ContextAccess;
  explicit Context(std::shared_ptr<const detail::ContextNode> n) : node_(std::move(n)) {}
  const void* ValueOf(const void* key) const;

  std::shared_ptr<const detail::ContextNode> node_;  // null: Background
};

// Ends its context. The first call wins; later calls do nothing. An empty cause
// stands for ErrCanceled. Copies end the same context; safe from any thread.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()(Error cause = {}) const;

 private:
  friend struct detail::ContextAccess;
  explicit CancelFunc(std::shared_ptr<const detail::ContextNode> n) : node_(std::move(n)) {}
  std::shared_ptr<const detail::ContextNode> node_;
};

// Returned by AfterFunc.
class AfterFuncStop {
 public:
  AfterFuncStop() = default;

  // Prevents the call if it has not started. True when this call prevented it;
  // false when the call has started (or finished), or was already stopped.
  // It does not wait for a call in progress.
  bool operator()() const;

  // As operator(), and when the call is in progress on another thread, waits until
  // it returns. Use it when the callback touches objects about to be destroyed.
  // Must not be called while holding a lock the callback takes.
  bool StopAndWait() const;

 private:
  friend struct detail::ContextAccess;
  std::shared_ptr<detail::AfterFuncEntry> entry_;
  std::weak_ptr<detail::CancelState> state_;
};

Context Background();

// A child that ends when cancel is called or the parent ends. Both return the same
// kind of cancel function; WithCancelCause names the intent of passing a cause.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithCancelCause(const Context& parent);

// A child that also ends (ErrDeadlineExceeded) at time t of the clock, with the given
// cause (empty: ErrDeadlineExceeded). A parent deadline that comes first is kept.
// Without a clock, the real clock. The clock must outlive the context.
std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent, Clock& clock,
                                                 std::chrono::system_clock::time_point t, Error cause);
std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent,
                                                 std::chrono::system_clock::time_point t, Error cause);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock& clock,
                                            std::chrono::system_clock::time_point t);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, std::chrono::system_clock::time_point t);
// As WithDeadline at the clock's Now() + d.
std::pair<Context, CancelFunc> WithTimeoutCause(const Context& parent, Clock& clock,
                                                std::chrono::nanoseconds d, Error cause);
std::pair<Context, CancelFunc> WithTimeoutCause(const Context& parent, std::chrono::nanoseconds d,
                                                Error cause);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock& clock, std::chrono::nanoseconds d);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d);

// A child that keeps the parent's values but is never done and has no deadline.
Context WithoutCancel(const Context& parent);

// A child that carries value under key.
Context WithValueAny(const Context& parent, const void* key, std::shared_ptr<const void> value);
template <class T, class V>
Context WithValue(const Context& parent, const ContextKey<T>& key, V&& value) {
  return WithValueAny(parent, &key, std::make_shared<const T>(std::forward<V>(value)));
}

// Calls fn once when ctx is done (see the top of this file for the thread it runs on).
// fn must not throw. On a context that can never be done, fn is never called.
AfterFuncStop AfterFunc(const Context& ctx, std::function<void()> fn);

// Waits d on the real steady clock; ends early with ctx's cause. Empty after the full wait.
Error Sleep(const Context& ctx, std::chrono::nanoseconds d);
// As Sleep, measured on the clock.
Error Sleep(const Context& ctx, Clock& clock, std::chrono::nanoseconds d);

}  // namespace wendloft::base
