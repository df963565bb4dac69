#include "engine/httpdl/http_engine.h"

#include "base/json_codec.h"
#include "logx/log.h"
#include "engine/httpdl/header.h"
#include "engine/httpdl/parse.h"
#include "engine/httpdl/transfer.h"
#include "model/codes.h"
#include "model/cookie.h"
#include "model/error.h"

namespace wendloft::httpdl {

struct engineState {
  std::string Path{};
  httpdl::State State{};
};

}  // namespace wendloft::httpdl

template <>
struct wendloft::base::JsonFields<wendloft::httpdl::engineState> {
  static constexpr std::string_view kName = "engineState";
  static auto Fields() {
    using wendloft::httpdl::engineState;
    return std::tuple(Field("path", &engineState::Path), Field("http", &engineState::State));
  }
};

namespace wendloft::httpdl {

namespace {

// The "path" of a stored state that does not decode as a whole; empty when even that is unreadable.
std::string PathOf(std::string_view text) {
  auto j = base::ParseJSON(text);
  if (!j || !j->is_object()) return "";
  auto it = j->find("path");
  if (it == j->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The contract's view of a segmented transfer, with the final path.
class engineTransfer final : public engine::Transfer, public engine::FirstBytes {
 public:
  explicit engineTransfer(std::shared_ptr<httpdl::Transfer> t) : t_(std::move(t)) {}

  base::Result<std::string> Checkpoint() override {
    Checkpointed c = t_->Checkpoint();
    if (c.Err) return base::Fail(c.Err);
    return base::DumpJSON(base::EncodeJSON(engineState{.Path = t_->Path(), .State = std::move(c.State)}));
  }
  const base::Signal& Done() const override { return t_->Done(); }
  engine::Progress Progress() const override {
    httpdl::Snapshot s = t_->Snapshot();
    engine::Progress p;
    p.Path = t_->Path();
    p.Size = s.Size;
    p.Downloaded = s.Downloaded;
    p.Speed = s.Speed;
    p.Connections = s.Connections;
    p.Segments = std::move(s.Segments);
    p.SampledAt = s.SampledAt;
    return p;
  }
  void SetLimit(std::int64_t limit) override { t_->SetLimit(limit); }
  base::Error Wait() override { return t_->Wait(); }
  void OnFirstBytes(std::function<void()> fn) override { t_->OnFirstBytes(std::move(fn)); }

 private:
  std::shared_ptr<httpdl::Transfer> t_;
};

}  // namespace

Engine::Engine(std::shared_ptr<Client> c, TaskProxyFunc proxy) : c_(std::move(c)), proxy_(std::move(proxy)) {}

base::Result<std::shared_ptr<engine::Transfer>> Engine::Start(const base::Context& ctx, const engine::Job& job) {
  const model::Resource& res = job.Resource;
  Header header;
  for (const auto& [k, v] : res.Header) header[canonicalKey(k)] = v;
  base::Context c = ctx;
  if (res.Proxy && proxy_) c = WithProxy(ctx, proxy_(*res.Proxy));

  // The cookies travel as a list, so that each request gets those of its own host.
  Request req{.URL = res.URL, .Header = std::move(header), .Cookies = res.Cookies, .Connections = job.Connections,
              .Limit = job.Limit};
  if (!job.State.empty()) {
    engineState st;
    base::Error bad = base::DecodeJSONText(job.State, st);
    if (!bad && !st.Path.empty()) {
      req.Path = st.Path;  // the file keeps the name it had
      req.State = std::move(st.State);
    } else {
      // Without a state the transfer starts from zero, over the partial file of the
      // path the state still names; with no path either, under a new name.
      if (!bad) bad = base::New("no path");
      req.Path = PathOf(job.State);
      logx::Warn("httpdl: the stored resume state does not decode; starting over",
                 {{"path", req.Path}, logx::Err(bad)});
    }
  }
  if (req.Path.empty()) {
    auto probe = c_->Probe(c, req.URL, req.Header, req.Cookies);
    if (!probe) return base::Fail(probe.error());
    // A name longer than the file system takes is shortened, not a failure to write.
    const std::string name = fitName(job.Name.empty() ? probe->Filename : job.Name, nameRoom(job.Dir));
    auto path = engine::Reserve(job.Dir, name);
    if (!path) return base::Fail(model::Errorf(model::code::kDiskWrite, {}, path.error()));
    req.Path = std::move(*path);
    req.Probed = std::move(*probe);
  }
  auto t = c_->Start(c, req);
  if (!t) return base::Fail(t.error());
  return std::shared_ptr<engine::Transfer>(std::make_shared<engineTransfer>(std::move(*t)));
}

}  // namespace wendloft::httpdl
