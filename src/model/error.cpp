/*
 * Turns coded error records into failure values and back, and into user messages and JSON. AsError
 * puts the code and parameters in a payload on a base::Error; ErrorOf, CodeOf, HasCode and Coded
 * find it again by walking the chain, so wrapping a failure does not lose its code. ErrorText
 * reduces a failure to a record through Coded, then hands it to the installed text function or,
 * without one, to the catalogs. That function is shared state behind a mutex. JSON is read into
 * ErrorWire before it becomes an Error.
 */
#include "model/error.h"

#include "i18n/i18n.h"

#include <limits>
#include <memory>
#include <mutex>

#include "base/json_codec.h"
#include "model/codes.h"

namespace wendloft::model {

namespace {

// The payload that marks a coded node.
struct CodedPayload final : base::Payload {
  std::string code;
  ErrorParams params;
};

// Null when the node has no payload or one of another type. The pointer is borrowed from the node,
// so the caller must keep the error alive while using it.
const CodedPayload* OwnCoded(const base::Error& e) {
  return dynamic_cast<const CodedPayload*>(e.OwnPayload());
}

// The first node of the chain (causes, then joined lists) that is coded.
base::Error FindCodedNode(const base::Error& err) {
  if (!err) return {};
  // Testing the node before its causes makes the outermost code win: "disk.write" wrapped around
  // "net.failed" is reported as "disk.write".
  if (OwnCoded(err)) return err;
  // A node with a cause is searched through that cause alone; its joined list is tried only when
  // there is none.
  if (auto c = err.Unwrap()) return FindCodedNode(c);
  for (const auto& j : err.Joined())
    if (auto f = FindCodedNode(j)) return f;
  return {};
}

// The catalogs' text: "error." and the code, filled from the parameters.
std::string DefaultText(const Error& e, std::string_view lang) {
  i18n::Params params;
  for (const auto& [k, v] : e.Params) {
    // Integers reach the catalogs as numbers; texts and other JSON values go in as strings.
    if (v.IsInt()) params.emplace(k, v.Int());
    else params.emplace(k, v.String());
  }
  if (lang.empty()) return i18n::ErrorMessage(e.Code, params);
  return i18n::ErrorMessageIn(lang, e.Code, params);
}

std::mutex text_mu;
std::shared_ptr<const ErrorTextFunc> text_fn;

// Hands out a shared reference, so the caller can run the function without holding the lock. A
// replacement made meanwhile does not destroy the one being run, and the function may itself call
// SetErrorTextFunc without deadlock.
std::shared_ptr<const ErrorTextFunc> CurrentTextFunc() {
  std::lock_guard lock(text_mu);
  return text_fn;
}

// The wire form: a code and any JSON values as parameters.
struct ErrorWire {
  std::string code;
  std::map<std::string, base::Json> params;
};

}  // namespace
}  // namespace wendloft::model

namespace wendloft::base {
template <>
struct JsonFields<model::ErrorWire> {
  // This name shows up in decoding messages, as in "field Error.code of type string", so it is the
  // public record's name and not ErrorWire.
  static constexpr std::string_view kName = "Error";
  static auto Fields() {
    return std::tuple(Field("code", &model::ErrorWire::code),
                      Field("params", &model::ErrorWire::params, Omit::kEmpty));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

Param Param::JSONValue(std::string json_text) {
  Param p;
  p.kind_ = Kind::kJSON;
  p.s_ = std::move(json_text);
  return p;
}

std::string Param::String() const {
  switch (kind_) {
    case Kind::kInt: return std::to_string(i_);
    default: return s_;
  }
}

std::string Param::JSONText() const {
  switch (kind_) {
    // Dumping through Json adds the quotes and escapes; the other two kinds are already valid as
    // they stand.
    case Kind::kText: return base::DumpJSON(base::Json(s_));
    case Kind::kInt: return std::to_string(i_);
    default: return s_;
  }
}

std::string Error::Text() const {
  if (!Err) return Code;
  return Code + ": " + Err.Text();
}

base::Error Error::AsError() const {
  auto p = std::make_shared<CodedPayload>();
  p->code = Code;
  p->params = Params;
  return base::WithPayload(Text(), std::move(p), Err);
}

base::Error Errorf(std::string_view code, ErrorParams params, base::Error cause) {
  Error e{std::string(code), std::move(params), std::move(cause)};
  return e.AsError();
}

std::optional<Error> ErrorOf(const base::Error& err) {
  base::Error node = FindCodedNode(err);
  if (!node) return std::nullopt;
  const CodedPayload* p = OwnCoded(node);
  return Error{p->code, p->params, node.Unwrap()};
}

std::string CodeOf(const base::Error& err) {
  if (!err) return {};
  base::Error node = FindCodedNode(err);
  if (!node) return std::string(code::kInternal);
  return OwnCoded(node)->code;
}

// Unlike CodeOf, this does not fall back to "internal": a plain failure gives false even when
// asked for that code.
bool HasCode(const base::Error& err, std::string_view code) {
  base::Error node = FindCodedNode(err);
  return node && OwnCoded(node)->code == code;
}

std::optional<Error> Coded(const base::Error& err) {
  if (!err) return std::nullopt;
  if (auto e = ErrorOf(err)) return e;
  return Error{std::string(code::kInternal), {}, err};
}

void SetErrorTextFunc(ErrorTextFunc fn) {
  std::shared_ptr<const ErrorTextFunc> next;
  // An empty function is stored as a null pointer, which ErrorText takes as the sign to use the
  // catalogs.
  if (fn) next = std::make_shared<const ErrorTextFunc>(std::move(fn));
  std::lock_guard lock(text_mu);
  text_fn = std::move(next);
}

std::string ErrorText(const Error& err, std::string_view lang) {
  auto fn = CurrentTextFunc();
  if (!fn) return DefaultText(err, lang);
  return (*fn)(err, lang);
}

std::string ErrorText(const base::Error& err, std::string_view lang) {
  auto e = Coded(err);
  if (!e) return {};
  return ErrorText(*e, lang);
}

// JSON

base::Json ToJSON(const Error& v) {
  base::Json out = base::Json::object();
  out["code"] = v.Code;
  if (!v.Params.empty()) {
    base::Json params = base::Json::object();
    for (const auto& [k, p] : v.Params) {
      if (p.IsText()) params[k] = p.Text();
      else if (p.IsInt()) params[k] = p.Int();
      else if (auto j = base::ParseJSON(p.Text())) params[k] = *j;
      else params[k] = p.Text();
    }
    out["params"] = std::move(params);
  }
  return out;
}

namespace {
Error FromWire(ErrorWire&& w) {
  Error e;
  e.Code = std::move(w.code);
  for (auto& [k, j] : w.params) {
    if (j.is_string()) e.Params.emplace(k, Param(j.get<std::string>()));
    else if (j.is_number_integer() && !j.is_number_unsigned()) e.Params.emplace(k, Param(j.get<std::int64_t>()));
    else if (j.is_number_unsigned() && j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      e.Params.emplace(k, Param(static_cast<std::int64_t>(j.get<std::uint64_t>())));
    else e.Params.emplace(k, Param::JSONValue(base::DumpJSON(j)));
  }
  return e;
}
}  // namespace

base::Error FromJSON(const base::Json& j, Error& v) {
  base::JsonDecoder d;
  FromJSON(j, v, d);
  return d.first();
}

void FromJSON(const base::Json& j, Error& v, base::JsonDecoder& d) {
  if (!j.is_object()) {
    d.TypeError(j, "Error");
    return;
  }
  // The decoder may come in with an error from an enclosing record, and first() would keep
  // returning that one. Remembering it means only an error raised by this record holds back the
  // assignment to v.
  const bool had_error = static_cast<bool>(d.first());
  ErrorWire w;
  base::DecodeRecord(j, w, d);
  if (!had_error && d.first()) return;
  v = FromWire(std::move(w));
}

}  // namespace wendloft::model
