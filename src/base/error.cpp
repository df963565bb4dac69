/*
 * Builds the nodes behind Error and searches them. Each factory fills a fresh node, dropping empty
 * causes, and then shares it as const, so it can be copied between errors without change. Is and
 * FindPayload are the same depth-first Walk with different visitors.
 */
#include "base/error.h"

namespace wendloft::base {
namespace {
// Text and Joined return references, so the empty answers need objects that outlive the call.
const std::string kEmpty;
const std::vector<Error> kNone;
}  // namespace

const std::string& Error::Text() const { return node_ ? node_->text : kEmpty; }

Error Error::Unwrap() const {
  // The count decides, not the factory: WrapMany left with one cause unwraps like Wrap, while a
  // Join of one error does not.
  if (!node_ || node_->joined || node_->causes.size() != 1) return {};
  return node_->causes.front();
}

const std::vector<Error>& Error::Joined() const {
  if (!node_ || (!node_->joined && node_->causes.size() < 2)) return kNone;
  return node_->causes;
}

const Payload* Error::OwnPayload() const { return node_ ? node_->payload.get() : nullptr; }

Error New(std::string text) {
  auto n = std::make_shared<Error::Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Wrap(std::string text, Error cause) {
  auto n = std::make_shared<Error::Node>();
  n->text = std::move(text);
  if (cause) n->causes.push_back(std::move(cause));
  return Error(std::move(n));
}

Error WrapMany(std::string text, std::vector<Error> causes) {
  auto n = std::make_shared<Error::Node>();
  n->text = std::move(text);
  for (auto& c : causes)
    if (c) n->causes.push_back(std::move(c));
  return Error(std::move(n));
}

Error Join(std::vector<Error> errs) {
  auto n = std::make_shared<Error::Node>();
  n->joined = true;
  for (auto& e : errs) {
    if (!e) continue;
    // Tests the kept causes, not the position, so dropped errors leave no blank lines.
    if (!n->causes.empty()) n->text += '\n';
    n->text += e.Text();
    n->causes.push_back(std::move(e));
  }
  if (n->causes.empty()) return {};
  return Error(std::move(n));
}

Error WithPayload(std::string text, std::shared_ptr<const Payload> payload, Error cause) {
  auto n = std::make_shared<Error::Node>();
  n->text = std::move(text);
  n->payload = std::move(payload);
  if (cause) n->causes.push_back(std::move(cause));
  return Error(std::move(n));
}

namespace {
template <class F>
bool Walk(const Error& err, F&& visit) {
  if (!err) return false;
  if (visit(err)) return true;
  // Unwrap and Joined never both yield something for one node, so no cause is visited twice
  // through the same parent.
  if (auto c = err.Unwrap()) return Walk(c, visit);
  for (const auto& j : err.Joined())
    if (Walk(j, visit)) return true;
  return false;
}
}  // namespace

bool Is(const Error& err, const Error& target) {
  // An empty target matches only success.
  if (!target) return !err;
  return Walk(err, [&](const Error& e) { return e.SameAs(target); });
}

namespace detail {
const void* FindPayload(const Error& err, const void* (*cast)(const Payload*)) {
  const void* found = nullptr;
  Walk(err, [&](const Error& e) {
    if (const Payload* p = e.OwnPayload()) found = cast(p);
    return found != nullptr;
  });
  return found;
}
}  // namespace detail

}  // namespace wendloft::base
