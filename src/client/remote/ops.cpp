// The remote client's operations, one local API request each.
#include <nlohmann/json.hpp>

#include "base/json_codec.h"
#include "client/remote/remote.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::remote {

namespace {

using base::Json;
using Retry = Client::Retry;

// One request whose answer, when wanted, is decoded into out.
template <class T>
base::Error Call(Client& c, const base::Context& ctx, std::string_view method, const std::string& path,
                 const base::Values& query, const Json* body, T* out, Retry retry = Retry::kAlways) {
  // Starts as null, which is how the code below tells that no JSON came back.
  Json j;
  base::Error err = c.do_(ctx, method, path, query, body, out ? &j : nullptr, retry);
  // An answer is decoded even when err is set, because an error status can carry a useful body;
  // SubmitBatch depends on this. If j stayed null, out keeps what the caller put there.
  if (out && !j.is_null()) {
    base::Error derr = base::DecodeJSON(j, *out);
    // The request's own error comes first; a decoding failure is reported only when the request
    // itself succeeded.
    if (!err && derr) return model::Errorf(model::code::kInternal, {}, derr);
  }
  return err;
}

base::Error Call(Client& c, const base::Context& ctx, std::string_view method, const std::string& path,
                 const base::Values& query = {}, const Json* body = nullptr) {
  // The int only gives the template a type for the null pointer; nothing is decoded.
  return Call<int>(c, ctx, method, path, query, body, nullptr);
}

// A token-less request with the 15-second deadline.
template <class T>
base::Error Quick(Client& c, std::string_view method, const std::string& path, const base::Values& query,
                  const Json* body, T* out) {
  // Has no retry parameter, so these requests go out with the default Retry::kAlways. An operation
  // that needs Retry::kUnsent has to use Call.
  return quick([&](const base::Context& ctx) { return Call(c, ctx, method, path, query, body, out); });
}

base::Error Quick(Client& c, std::string_view method, const std::string& path, const Json* body = nullptr) {
  return Quick<int>(c, method, path, {}, body, nullptr);
}

// The id goes through Segment before it is joined; callers then append a fixed action such as
// "/pause" as it stands.
std::string TaskPath(std::string_view id) { return "/v1/tasks/" + Segment(id); }
std::string ExtPath(std::string_view id) { return "/v1/extensions/" + Segment(id); }

base::Values LimitQuery(int limit) {
  base::Values q;
  // Zero and negative limits are left out of the query altogether: 50 gives limit=50, while 0 and
  // -1 give no parameter.
  if (limit > 0) q.Set("limit", std::to_string(limit));
  return q;
}

// Sends whichever fields are filled, both if both are; a source with neither becomes an empty
// object and is not refused here.
Json SourceBody(const model::ExtensionSource& s) {
  Json j = Json::object();
  if (!s.ID.empty()) j["id"] = s.ID;
  if (!s.URL.empty()) j["url"] = s.URL;
  return j;
}

// The granted query of an install; "internal" when the grant cannot be encoded.
base::Result<base::Values> GrantQuery(const model::ExtensionPermissions& granted) {
  base::Values q;
  // No permissions is a success with an empty query, so the install goes out without a granted
  // parameter.
  if (granted.Empty()) return q;
  Json j = base::EncodeJSON(granted);
  if (j.is_object())
    for (auto it = j.begin(); it != j.end();) {
      // Only top-level members are judged, and only null, false and empty arrays or objects go;
      // empty strings and zeros stay. For example {"a":[],"b":false,"c":["x"]} becomes
      // {"c":["x"]}.
      const bool empty = it->is_null() || ((it->is_array() || it->is_object()) && it->empty()) ||
                         (it->is_boolean() && !it->get<bool>());
      // erase already returns the next element, so the loop head must not advance as well: that
      // would skip a member or step past the end.
      it = empty ? j.erase(it) : std::next(it);
    }
  try {
    // The strict handler throws on text that is not valid UTF-8, so a damaged grant stops the
    // install instead of being sent in altered form.
    q.Set("granted", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
  } catch (const std::exception& e) {
    return base::Fail(model::Errorf(model::code::kInternal, {}, base::New(e.what())));
  }
  return q;
}

}  // namespace

// The reads that take a context hand a failure back to the caller and give out only on success.
// Where there is a sibling without a context, such as Tasks for ListTasks, it uses the fixed
// deadline and does not return the error.
base::Result<model::NodeInfo> Client::Node(const base::Context& ctx) {
  model::NodeInfo out;
  if (auto err = Call(*this, ctx, "GET", "/v1/node", {}, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<std::vector<model::Task>> Client::ListTasks(const base::Context& ctx,
                                                         const std::vector<model::TaskStatus>& statuses,
                                                         int limit) {
  base::Values q = LimitQuery(limit);
  if (!statuses.empty()) {
    std::string joined;
    // The comma goes in front of every status but the first: queued and paused become
    // "queued,paused". An empty list sends no status parameter at all.
    for (const auto& s : statuses) joined += (joined.empty() ? "" : ",") + s;
    q.Set("status", joined);
  }
  std::vector<model::Task> out;
  if (auto err = Call(*this, ctx, "GET", "/v1/tasks", q, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<std::vector<model::Task>> Client::BatchTasks(const base::Context& ctx, std::string_view batch_id) {
  base::Values q;
  // The same listing as ListTasks, narrowed by batch and sent without a limit.
  q.Set("batch", std::string(batch_id));
  std::vector<model::Task> out;
  if (auto err = Call(*this, ctx, "GET", "/v1/tasks", q, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<model::Task> Client::GetTask(const base::Context& ctx, std::string_view task_id) {
  model::Task out;
  if (auto err = Call(*this, ctx, "GET", TaskPath(task_id), {}, nullptr, &out)) return base::Fail(err);
  return out;
}

// Reports an unknown batch as an error like any other failure, whereas Batch turns it into an
// empty optional.
base::Result<model::Batch> Client::GetBatch(const base::Context& ctx, std::string_view batch_id) {
  model::Batch out;
  if (auto err = Call(*this, ctx, "GET", "/v1/batches/" + Segment(batch_id), {}, nullptr, &out))
    return base::Fail(err);
  return out;
}

// Use this rather than Settings() where a failure must be noticed: that one returns a settings
// value either way.
base::Result<config::Settings> Client::GetSettings(const base::Context& ctx) {
  config::Settings out;
  if (auto err = Call(*this, ctx, "GET", "/v1/settings", {}, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<std::vector<model::Extension>> Client::ListExtensions(const base::Context& ctx) {
  std::vector<model::Extension> out;
  if (auto err = Call(*this, ctx, "GET", "/v1/extensions", {}, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<std::vector<model::HandlerInfo>> Client::ListHandlers(const base::Context& ctx) {
  std::vector<model::HandlerInfo> out;
  if (auto err = Call(*this, ctx, "GET", "/v1/handlers", {}, nullptr, &out)) return base::Fail(err);
  return out;
}

// ---- tasks

base::Result<model::Task> Client::Add(const base::Context& ctx, std::string_view input, std::string_view handler_id) {
  // Only these two fields are set; the rest of the submission keeps its defaults. Going through
  // Submit gives both ways of adding a task the same retry rule.
  model::Submission sub;
  sub.Input = std::string(input);
  sub.Handler = std::string(handler_id);
  return Submit(ctx, sub);
}

base::Result<model::Task> Client::Submit(const base::Context& ctx, const model::Submission& sub) {
  Json body = base::EncodeJSON(sub);
  model::Task out;
  // Repeating this POST could add the task a second time, hence Retry::kUnsent instead of the
  // default.
  if (auto err = Call(*this, ctx, "POST", "/v1/tasks", {}, &body, &out, Retry::kUnsent)) return base::Fail(err);
  return out;
}

std::vector<model::Task> Client::Tasks() {
  std::vector<model::Task> out;
  // The error ends here, so an empty list means either no tasks or a failed request.
  logged("listing tasks", Quick(*this, "GET", "/v1/tasks", {}, nullptr, &out));
  return out;
}

std::optional<model::Task> Client::Task(std::string_view task_id) {
  model::Task out;
  // Every failure gives nullopt and none is logged, so an empty result does not prove that the
  // task is gone; the request may have timed out.
  if (Quick(*this, "GET", TaskPath(task_id), {}, nullptr, &out)) return std::nullopt;
  return out;
}

base::Error Client::Remove(std::string_view task_id, bool delete_files) {
  base::Values q;
  // The parameter is present only when files are to be deleted; otherwise it is left out, not sent
  // as 0.
  if (delete_files) q.Set("delete_files", "1");
  return Quick<int>(*this, "DELETE", TaskPath(task_id), q, nullptr, nullptr);
}

// These actions carry no body and ignore the answer's content; the error is their whole result.
base::Error Client::Pause(std::string_view id) { return Quick(*this, "POST", TaskPath(id) + "/pause"); }
base::Error Client::Resume(std::string_view id) { return Quick(*this, "POST", TaskPath(id) + "/resume"); }
base::Error Client::MoveToTop(std::string_view id) { return Quick(*this, "POST", TaskPath(id) + "/top"); }
base::Error Client::PostSkip(std::string_view id) { return Quick(*this, "POST", TaskPath(id) + "/post-skip"); }

base::Error Client::RetryWith(std::string_view id, std::string_view handler_id) {
  // The JSON library turns a list of pairs with string keys into an object, here
  // {"handler":"..."}. An empty handler id is still sent, unlike in Resolve, which leaves it out.
  Json body = {{"handler", std::string(handler_id)}};
  return Quick(*this, "POST", TaskPath(id) + "/retry", &body);
}

base::Error Client::PostPassword(std::string_view id, std::string_view password) {
  // Travels in the body, which keeps the password out of the request's path and query.
  Json body = {{"password", std::string(password)}};
  return Quick(*this, "POST", TaskPath(id) + "/post-password", &body);
}

base::Error Client::Confirm(std::string_view id, bool yes) {
  // A refusal is sent as an explicit false, not as a missing key.
  Json body = {{"start", yes}};
  return Quick(*this, "POST", TaskPath(id) + "/confirm", &body);
}

base::Error Client::SetTaskLimit(std::string_view id, std::int64_t limit) {
  // The limit is passed on as given; zero and negative values are not checked here.
  Json body = {{"bytes_per_second", limit}};
  return Quick(*this, "POST", TaskPath(id) + "/limit", &body);
}

base::Error Client::ScheduleStart(std::string_view id, base::Time at) {
  Json body = Json::object();
  // A zero time is sent as an explicit null, so the key is there in both cases and no made-up date
  // goes out.
  body["start_at"] = base::IsZero(at) ? Json(nullptr) : base::EncodeJSON(at);
  return Quick(*this, "POST", TaskPath(id) + "/schedule", &body);
}

base::Error Client::SelectFiles(std::string_view id, const std::optional<std::vector<int>>& indexes) {
  Json body = Json::object();
  // The optional itself is encoded, not the list inside it, so the select key is present even when
  // no list was given.
  body["select"] = base::EncodeJSON(indexes);
  return Quick(*this, "POST", TaskPath(id) + "/files", &body);
}

// Neither call returns anything, so a caller cannot tell from here whether the node obeyed.
void Client::PauseAll() { logged("pausing all", Quick(*this, "POST", "/v1/actions/pause-all")); }
void Client::ResumeAll() { logged("resuming all", Quick(*this, "POST", "/v1/actions/resume-all")); }

// ---- batches

base::Result<model::BatchResult> Client::SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) {
  Json body = base::EncodeJSON(sub);
  model::BatchResult out;
  // The error is kept instead of returned at once, because Call may have filled out despite it. If
  // three inputs all fail, out.Failed lists them, the error is cleared and the caller gets a
  // result. If no body was decoded, Failed is unset and the error stands.
  base::Error err = Call(*this, ctx, "POST", "/v1/batches", {}, &body, &out, Retry::kUnsent);
  // A batch in which every input failed comes as an error status with the failures.
  if (err && model::Coded(err) && out.Failed && !out.Failed->empty()) err = {};
  if (err) return base::Fail(err);
  return out;
}

std::vector<model::Batch> Client::Batches() {
  std::vector<model::Batch> out;
  logged("listing batches", Quick(*this, "GET", "/v1/batches", {}, nullptr, &out));
  return out;
}

std::optional<model::Batch> Client::Batch(std::string_view batch_id) {
  model::Batch out;
  base::Error err = Quick(*this, "GET", "/v1/batches/" + Segment(batch_id), {}, nullptr, &out);
  if (!err) return out;
  // An unknown batch is an ordinary answer and stays out of the log; other failures are logged.
  // The caller gets nullopt for both.
  if (!model::HasCode(err, model::code::kBatchNotFound)) logged("getting a batch", err);
  return std::nullopt;
}

// ---- node

model::Overview Client::Overview() {
  model::Overview out;
  // On failure the caller still gets an overview, normally one with default values.
  logged("the overview", Quick(*this, "GET", "/v1/overview", {}, nullptr, &out));
  return out;
}

std::vector<model::Handler> Client::Candidates(std::string_view input) {
  base::Values q;
  q.Set("input", std::string(input));
  std::vector<model::Handler> out;
  logged("candidates", Quick(*this, "GET", "/v1/candidates", q, nullptr, &out));
  return out;
}

base::Result<std::vector<model::Resource>> Client::Resolve(const base::Context& ctx, std::string_view input,
                                                           std::string_view handler_id) {
  base::Values q;
  q.Set("input", std::string(input));
  // Without a handler id the parameter is left out rather than sent empty.
  if (!handler_id.empty()) q.Set("handler", std::string(handler_id));
  std::vector<model::Resource> out;
  if (auto err = Call(*this, ctx, "GET", "/v1/resolve", q, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<model::Resolution> Client::ResolveOptions(const base::Context& ctx, std::string_view input,
                                                       std::string_view handler_id,
                                                       const model::Selection& selection) {
  // The same path as Resolve, but as a POST, because the selection is structured data that goes in
  // a JSON body. Handler and options are added only when they hold something.
  Json body = Json::object();
  body["input"] = std::string(input);
  if (!handler_id.empty()) body["handler"] = std::string(handler_id);
  if (!selection.Empty()) body["options"] = base::EncodeJSON(selection);
  model::Resolution out;
  if (auto err = Call(*this, ctx, "POST", "/v1/resolve", {}, &body, &out)) return base::Fail(err);
  // Guarantees that Resources is set on success, so callers can read the list without testing the
  // optional first.
  if (!out.Resources) out.Resources.emplace();
  return out;
}

std::vector<model::EngineInfo> Client::Engines() {
  std::vector<model::EngineInfo> out;
  logged("listing engines", Quick(*this, "GET", "/v1/engines", {}, nullptr, &out));
  return out;
}

model::RouteResult Client::RoutePreview(std::string_view input, const std::optional<model::Resource>& resource) {
  Json body = Json::object();
  body["input"] = std::string(input);
  // The resource key is left out when there is none, so the preview then rests on the input alone.
  if (resource) body["resource"] = base::EncodeJSON(*resource);
  model::RouteResult out;
  logged("routing a download", Quick(*this, "POST", "/v1/route", {}, &body, &out));
  return out;
}

config::Settings Client::Settings() {
  config::Settings out;
  // A failure is only logged, so the returned value may be plain defaults. Writing it back with
  // SetSettings could then overwrite the real settings.
  logged("the settings", Quick(*this, "GET", "/v1/settings", {}, nullptr, &out));
  return out;
}

base::Error Client::SetSettings(const config::Settings& settings) {
  // The whole struct is encoded, not just what changed, so a caller should start from settings
  // that were read successfully.
  Json body = base::EncodeJSON(settings);
  return Quick(*this, "PUT", "/v1/settings", &body);
}

void Client::SetSpeedLimit(std::int64_t limit) {
  Json body = {{"bytes_per_second", limit}};
  // Unlike SetTaskLimit, this only logs a failure and does not return it.
  logged("the speed limit", Quick(*this, "PUT", "/v1/speed-limit", &body));
}

// ---- plugins

std::vector<model::Extension> Client::Extensions() {
  std::vector<model::Extension> out;
  logged("listing plugins", Quick(*this, "GET", "/v1/extensions", {}, nullptr, &out));
  return out;
}

base::Result<model::ExtensionPreview> Client::PreviewExtension(const base::Context& ctx, std::string_view package) {
  Json j;
  // The package is raw bytes, not JSON, so this calls send directly instead of Call and has to
  // repeat Call's decoding steps below.
  base::Error err = send(ctx, "POST", "/v1/extensions/preview", {}, "application/octet-stream", package, &j);
  model::ExtensionPreview out;
  if (!j.is_null()) {
    // As in Call, a decoding failure counts only if the request itself gave no error.
    if (auto derr = base::DecodeJSON(j, out); derr && !err) err = model::Errorf(model::code::kInternal, {}, derr);
  }
  if (err) return base::Fail(err);
  return out;
}

base::Result<model::ExtensionPreview> Client::PreviewExtensionFrom(const base::Context& ctx,
                                                                   const model::ExtensionSource& source) {
  // Shares its path with the byte upload; here the JSON body names where the package comes from.
  Json body = SourceBody(source);
  model::ExtensionPreview out;
  if (auto err = Call(*this, ctx, "POST", "/v1/extensions/preview", {}, &body, &out)) return base::Fail(err);
  return out;
}

base::Result<model::Extension> Client::InstallExtension(const base::Context& ctx, std::string_view package,
                                                        const model::ExtensionPermissions& granted) {
  // The grant is encoded first, so a failure there ends the install before anything is sent.
  auto q = GrantQuery(granted);
  if (!q) return base::Fail(q.error());
  Json j;
  // The grant travels in the query because the body is taken up by the package. An install changes
  // the node, so it uses Retry::kUnsent, unlike the preview.
  base::Error err =
      send(ctx, "POST", "/v1/extensions", *q, "application/octet-stream", package, &j, Retry::kUnsent);
  model::Extension out;
  if (!j.is_null()) {
    if (auto derr = base::DecodeJSON(j, out); derr && !err) err = model::Errorf(model::code::kInternal, {}, derr);
  }
  if (err) return base::Fail(err);
  return out;
}

base::Result<model::Extension> Client::InstallExtensionFrom(const base::Context& ctx,
                                                            const model::ExtensionSource& source,
                                                            const model::ExtensionPermissions& granted) {
  // The grant goes in the query here too, although the body is JSON, so both kinds of install pass
  // it in the same way.
  auto q = GrantQuery(granted);
  if (!q) return base::Fail(q.error());
  Json body = SourceBody(source);
  model::Extension out;
  if (auto err = Call(*this, ctx, "POST", "/v1/extensions", *q, &body, &out, Retry::kUnsent)) return base::Fail(err);
  return out;
}

base::Error Client::SetExtensionEnabled(std::string_view id, bool on) {
  // Enabling and settings are patched on the same path; each request names only the key it
  // changes.
  Json body = {{"enabled", on}};
  return Quick(*this, "PATCH", ExtPath(id), &body);
}

base::Error Client::SetExtensionSettings(std::string_view id, const std::map<std::string, std::string>& values) {
  Json body = Json::object();
  // Created before the loop, so that an empty map is sent as {} and not as a missing key.
  body["settings"] = Json::object();
  for (const auto& [k, v] : values) body["settings"][k] = v;
  return Quick(*this, "PATCH", ExtPath(id), &body);
}

base::Error Client::UninstallExtension(std::string_view id) { return Quick(*this, "DELETE", ExtPath(id)); }

base::Result<model::Extension> Client::RollbackExtension(std::string_view id) {
  model::Extension out;
  if (auto err = Quick(*this, "POST", ExtPath(id) + "/rollback", {}, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<model::Extension> Client::LoadDevExtension(const base::Context& ctx, const model::DevRequest& req) {
  Json body = Json::object();
  body["dir"] = req.Dir;
  // A permission is named only when it is wanted; leaving the key out stands for no.
  if (req.AllowExec) body["allow_exec"] = true;
  if (req.AllowCookies) body["allow_cookies"] = true;
  model::Extension out;
  if (auto err = Call(*this, ctx, "POST", "/v1/extensions/dev", {}, &body, &out)) return base::Fail(err);
  return out;
}

base::Result<std::vector<model::ExtensionTrace>> Client::ExtensionDebug(const base::Context& ctx,
                                                                        std::string_view id) {
  std::vector<model::ExtensionTrace> out;
  if (auto err = Call(*this, ctx, "GET", ExtPath(id) + "/debug", {}, nullptr, &out)) return base::Fail(err);
  return out;
}

std::vector<model::HandlerInfo> Client::Handlers() {
  std::vector<model::HandlerInfo> out;
  // Logs a failure and returns the list regardless; ListHandlers is the form that reports it.
  logged("listing download methods", Quick(*this, "GET", "/v1/handlers", {}, nullptr, &out));
  return out;
}

base::Error Client::SetHandlerEnabled(std::string_view handler_id, bool on) {
  Json body = {{"enabled", on}};
  // Handler ids go through HandlerPath, not through Segment as task and extension ids do.
  return Quick(*this, "PATCH", "/v1/handlers/" + HandlerPath(handler_id), &body);
}

base::Result<model::Extension> Client::AllowExtensionCookies(std::string_view id, std::string_view domain) {
  model::Extension out;
  // Allowing and revoking share this path, with the domain as its last part; PUT grants and DELETE
  // takes back. Both return the extension from the node's answer.
  if (auto err = Quick(*this, "PUT", ExtPath(id) + "/cookies/" + Segment(domain), {}, nullptr, &out))
    return base::Fail(err);
  return out;
}

base::Result<model::Extension> Client::RevokeExtensionCookies(std::string_view id, std::string_view domain) {
  model::Extension out;
  if (auto err = Quick(*this, "DELETE", ExtPath(id) + "/cookies/" + Segment(domain), {}, nullptr, &out))
    return base::Fail(err);
  return out;
}

base::Result<std::vector<model::CookieGrant>> Client::CookieGrants() {
  std::vector<model::CookieGrant> out;
  if (auto err = Quick(*this, "GET", "/v1/cookies/grants", {}, nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<std::vector<model::CookieUse>> Client::CookieUses(int limit) {
  std::vector<model::CookieUse> out;
  // A limit of zero or less is not sent, as LimitQuery leaves it out.
  if (auto err = Quick(*this, "GET", "/v1/cookies/uses", LimitQuery(limit), nullptr, &out)) return base::Fail(err);
  return out;
}

base::Result<std::vector<model::CookieUse>> Client::ExtensionCookieUses(std::string_view id, int limit) {
  std::vector<model::CookieUse> out;
  if (auto err = Quick(*this, "GET", ExtPath(id) + "/cookie-uses", LimitQuery(limit), nullptr, &out))
    return base::Fail(err);
  return out;
}

base::Result<model::Catalog> Client::Catalog(const base::Context& ctx, bool force) {
  model::Catalog out;
  // The flag changes method and path together: a forced check is a POST to its own address, a
  // plain read is a GET.
  if (auto err = Call(*this, ctx, force ? "POST" : "GET", force ? "/v1/catalog/check" : "/v1/catalog", {}, nullptr,
                      &out))
    return base::Fail(err);
  // A catalogue that could never be read carries its failure as the operation's.
  if (out.Error && base::IsZero(out.CheckedAt)) return base::Fail(out.Error->AsError());
  // A catalogue with a check time is returned even if it also carries an Error, so callers that
  // care about a failed refresh must look at that field.
  return out;
}

// ---- push

std::vector<model::PushChannel> Client::PushChannels() {
  std::vector<model::PushChannel> out;
  logged("listing push channels", Quick(*this, "GET", "/v1/push/channels", {}, nullptr, &out));
  return out;
}

base::Error Client::SetPushChannels(const std::vector<model::PushChannel>& channels) {
  Json body = base::EncodeJSON(channels);
  // Ensures that the body is a list whatever the encoder made of the channels, so clearing them
  // all sends [].
  if (!body.is_array()) body = Json::array();
  return Quick(*this, "PUT", "/v1/push/channels", &body);
}

base::Error Client::TestPushChannel(const base::Context& ctx, const model::PushChannel& channel) {
  Json body = base::EncodeJSON(channel);
  // Sends the channel's full data rather than a reference to a stored one. It runs under the
  // caller's context, not the fixed deadline of the other push calls.
  return Call(*this, ctx, "POST", "/v1/push/test", {}, &body);
}

// ---- programs: a remote client manages none

std::vector<model::Tool> Client::Tools() { return {}; }

// Sends no request and never calls the progress function. The tool in the pair is an empty
// placeholder, so callers must check the error, which carries the requested name.
std::pair<model::Tool, base::Error> Client::UpdateTool(const base::Context&, std::string_view name,
                                                       const client::ProgressFunc&) {
  return {model::Tool{}, model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(name)}})};
}

}  // namespace wendloft::remote
