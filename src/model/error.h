// Coded errors: the one error record that reaches users and clients.
//
// A coded error travels as the payload of a base::Error made by Errorf: its
// text is the code ("code: cause" with a cause), its Unwrap is the cause.
// Callers find the code of a failure by searching its chain (ErrorOf, CodeOf);
// texts are never compared. Records that keep an error hold std::optional<Error>,
// whose JSON form is {"code","params"}.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace wendloft::model {

// One parameter value: a text, an integer, or another JSON value kept as its JSON text.
class Param {
 public:
  Param() = default;
  Param(std::string s) : s_(std::move(s)) {}
  Param(const char* s) : s_(s ? s : "") {}
  Param(std::string_view s) : s_(s) {}
  Param(bool b) : kind_(Kind::kJSON), s_(b ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Param(T v) : kind_(Kind::kInt), i_(static_cast<std::int64_t>(v)) {}

  // A value given as JSON text (a number with a fraction, a list, an object, null).
  static Param JSONValue(std::string json_text);

  bool IsText() const { return kind_ == Kind::kText; }
  bool IsInt() const { return kind_ == Kind::kInt; }
  const std::string& Text() const { return s_; }
  std::int64_t Int() const { return i_; }
  // The value as messages show it: a text as it is, an integer in decimal, anything else as JSON.
  std::string String() const;
  // The JSON text of the value.
  std::string JSONText() const;

  bool operator==(const Param&) const = default;

 private:
  enum class Kind : std::uint8_t { kText, kInt, kJSON };
  Kind kind_ = Kind::kText;
  std::string s_;
  std::int64_t i_ = 0;
};

// Named values for a message's placeholders; sorted by name.
using ErrorParams = std::map<std::string, Param, std::less<>>;

struct Error {
  std::string Code{};    // dotted lower-case words ("task.not_found") or "internal"
  ErrorParams Params{};  // may be empty
  base::Error Err{};     // the underlying failure; never serialised

  // The code alone, or the code, ": " and the cause's text.
  std::string Text() const;
  base::Error Unwrap() const { return Err; }
  // This record as a failure value (the form Errorf returns).
  base::Error AsError() const;
};

// JSON: {"code": ..., "params": {...}} with "params" left out when empty; the
// cause is never written. Reading sets Code and Params and clears the cause;
// a text that is not such an object fails and leaves the record as it was.
WL_JSON_DECLARE(Error);

// A failure that carries the code, a copy of the parameters and the cause.
base::Error Errorf(std::string_view code, ErrorParams params = {}, base::Error cause = {});

// The first coded node of err's chain as a record (its cause is that node's cause);
// none when the chain holds no coded node.
std::optional<Error> ErrorOf(const base::Error& err);
// The code of the first coded node; "internal" when the chain holds none; "" for success.
std::string CodeOf(const base::Error& err);
// Whether the first coded node of err's chain has this code.
bool HasCode(const base::Error& err, std::string_view code);
// The record users see for a failure: its first coded node, else "internal" with err as the cause.
// None for success.
std::optional<Error> Coded(const base::Error& err);

// The user-facing message of a record in a language ("" for the current one): the
// catalogs' "error." text of its code, filled from its parameters.
using ErrorTextFunc = std::function<std::string(const Error& err, std::string_view lang)>;
// Replaces the text function; an empty function restores the catalogs.
void SetErrorTextFunc(ErrorTextFunc fn);
std::string ErrorText(const Error& err, std::string_view lang = {});
// The message of a failure: that of its first coded node, else that of "internal"; "" for success.
std::string ErrorText(const base::Error& err, std::string_view lang = {});

}  // namespace wendloft::model
