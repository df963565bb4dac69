// The browsers' native-messaging host: hello, connect and add for the browser extension,
// each through the node under the client kind "browser-ext".
#include <algorithm>
#include <array>
#include <chrono>
#include <sstream>

#include "api/endpoint.h"
#include "client/remote/remote.h"
#include "cli/run.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/task.h"
#include "nativehost/nativehost.h"

namespace wendloft::cli {

namespace {

// The limit of each request, for the connection check and every call it makes.
constexpr std::chrono::seconds kRequestLimit{40};

// The download methods an add of a video link prefers, in no order of their own: the
// node's candidate order decides.
constexpr std::array<std::string_view, 2> videoHandlers = {"official.yt-dlp/video", "builtin/yt-dlp"};

class host final : public nativehost::Handler {
 public:
  explicit host(Run& r) : r(r) {}

  nativehost::Response Hello() override {
    auto [ctx, cancel] = base::WithTimeout(r.env().Context, kRequestLimit);
    auto node = r.connect(ctx);
    if (!node) {
      cancel();
      return nativehost::failed(node.error());
    }
    auto info = nodeInfo(ctx, **node);
    cancel();
    if (!info) return nativehost::failed(info.error());
    return nativehost::Response{.OK = true, .Version = info->AppVersion, .Node = info->Name};
  }

  nativehost::Response Connect() override {
    auto [ctx, cancel] = base::WithTimeout(r.env().Context, kRequestLimit);
    auto node = r.connect(ctx);
    cancel();
    if (!node) return nativehost::failed(node.error());
    auto dir = DataDir(r.env().Getenv);
    if (!dir) return nativehost::failed(model::Errorf(model::code::kNodeUnreachable, {}, dir.error()));
    // Read afresh each time: the node may have moved to another port or token.
    auto ep = api::ReadLiveEndpoint(*dir);
    if (!ep) return nativehost::failed(model::Errorf(model::code::kNodeUnreachable, {}, ep.error()));
    return nativehost::Response{.OK = true, .URL = ep->URL, .Token = ep->Token};
  }

  nativehost::Response Add(const nativehost::Request& req) override {
    auto [ctx, cancel] = base::WithTimeout(r.env().Context, kRequestLimit);
    auto node = r.connect(ctx);
    if (!node) {
      cancel();
      return nativehost::failed(node.error());
    }
    model::Submission sub{.Input = req.URL, .Cookies = req.Cookies};
    if (!req.Referrer.empty()) sub.Header["Referer"] = req.Referrer;
    if (!req.UserAgent.empty()) sub.Header["User-Agent"] = req.UserAgent;
    if (req.Video) {
      for (const auto& c : (*node)->Candidates(req.URL)) {
        if (std::ranges::find(videoHandlers, c.ID) != videoHandlers.end()) {
          sub.Handler = c.ID;
          break;
        }
      }
    }
    auto task = (*node)->Submit(ctx, sub);
    cancel();
    if (!task) return nativehost::failed(task.error());
    nativehost::Response out{.OK = true};
    out.Task = nativehost::Task{.ID = task->ID, .Name = task->Name};
    return out;
  }

 private:
  // The node's info: GET /v1/node through the remote client.
  static base::Result<model::NodeInfo> nodeInfo(const base::Context& ctx, client::Client& node) {
    auto* remote = dynamic_cast<remote::Client*>(&node);
    if (!remote) return base::Fail(base::New("cli: this client does not tell the node's info"));
    return remote->Node(ctx);
  }

  Run& r;
};

}  // namespace

int Run::native() {
  json = true;
  origin = std::string(model::kOriginBrowserExt);
  std::istringstream none;
  std::istream& in = env_.Stdin ? *env_.Stdin : none;
  host h(*this);
  // Standard output carries frames only.
  if (auto err = nativehost::Serve(in, sout(), h)) {
    errorLine(err.Text());
    return 1;
  }
  return 0;
}

}  // namespace wendloft::cli
