// What the browser window hands to the node: resources of the panel, a page's own address and
// the downloads a page starts, each as a submission that carries the referring page, the
// page's user agent and the identity's cookies for the URL; and the grouping and filtering of
// the sniffed resources for the panel.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/sniffer.h"
#include "browser/store.h"
#include "model/batch.h"
#include "model/cookie.h"
#include "model/submission.h"
#include "model/task.h"

namespace wendloft::client {
class Client;
}

namespace wendloft::browserwin {

// The two node operations through which links reach the node.
class clientAPI {
 public:
  virtual ~clientAPI() = default;
  virtual base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) = 0;
  virtual base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx,
                                                       const model::BatchSubmission& sub) = 0;
};

// The node client as the window uses it; null for none.
std::shared_ptr<clientAPI> ClientAPI(std::shared_ptr<client::Client> client);

// How long one hand-over to the node may take.
inline constexpr std::chrono::seconds kSubmitLimit{30};
// The handler of a stream resource.
inline constexpr std::string_view kStreamHandler = "builtin/stream";

inline const base::Error ErrSomeFailed = base::New("browser: some downloads failed");
inline const base::Error ErrNoClient = base::New("browser: no node to hand the download to");

// How the page would request a URL.
struct Context {
  std::string Referer{};
  std::string UserAgent{};
};

// The resources of one kind, in panel order.
struct Group {
  browser::Kind Kind{};
  std::vector<browser::Resource> Items{};
};

// Hands the submissions to the node within kSubmitLimit: one through Submit, more through
// SubmitBatch. The number of downloads created, and the first failure (also beside a count).
std::pair<int, base::Error> submit(clientAPI* api, std::vector<model::Submission> subs);
// The submission completed for the resource: a stream's handler, the frame (else the page) as
// Referer with the user agent, and the cookies that apply to its input.
model::Submission withContext(const Context& c, const std::vector<model::Cookie>& cookies, model::Submission s,
                              const browser::Resource& r);
// Every cookie of the list (the web engine's default store without one) as the node's, in
// order; none when listing fails.
std::vector<model::Cookie> readCookies(const browser::CookieLister* list);

// One group per kind of kindOrder with resources that match the filter; inside a group the
// given order, weak links last.
std::vector<Group> Groups(const std::vector<browser::Resource>& resources, std::string_view filter);
// Whether every word of the filter occurs in the resource's name, host or URL (any case).
bool Matches(std::string_view filter, const browser::Resource& r);
// The host of the resource's URL without port or brackets; empty when it does not parse.
std::string SourceHost(const browser::Resource& r);

}  // namespace wendloft::browserwin
