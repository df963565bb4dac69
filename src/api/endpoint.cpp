/*
 * Stores the local API's address and tokens as JSON in a folder and reads them back. The field
 * table drives both directions, so writing and decoding share one set of keys. Reading has two
 * levels: ReadEndpoint checks only the content, and ReadLiveEndpoint builds on it by asking the
 * platform whether the recorded process still holds the port.
 */
#include "api/endpoint.h"

#include <charconv>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/path.h"
#include "base/url.h"
#include "platform/listening.h"

namespace wendloft::base {
template <>
struct JsonFields<api::Endpoint> {
  static constexpr std::string_view kName = "Endpoint";
  static auto Fields() {
    using api::Endpoint;
    // The order here is the order of the keys in the file. The two MCP keys are left out when
    // empty.
    return std::tuple(Field("url", &Endpoint::URL), Field("token", &Endpoint::Token), Field("pid", &Endpoint::PID),
                      Field("version", &Endpoint::Version), Field("mcp_url", &Endpoint::MCPURL, Omit::kEmpty),
                      Field("mcp_token", &Endpoint::MCPToken, Omit::kEmpty));
  }
};
}  // namespace wendloft::base

namespace wendloft::api {

WL_JSON_DEFINE(Endpoint)

namespace {
// An endpoint file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxEndpointFile = 1 << 20;
}  // namespace

base::Error WriteEndpoint(const std::string& dir, const std::string& url, const std::string& token,
                          std::int64_t pid, const std::string& version, const std::string& mcp_url,
                          const std::string& mcp_token) {
  const Endpoint ep{.URL = url, .Token = token, .PID = pid, .Version = version, .MCPURL = mcp_url,
                    .MCPToken = mcp_token};
  const std::string bytes = base::DumpJSON(ToJSON(ep), 2);
  const std::string tmp = base::Join(dir, std::string(kEndpointFile) + ".tmp");
  // A leftover temporary file may have another mode, which truncating would keep.
  (void)base::Remove(tmp);
  if (auto err = base::WriteFile(tmp, bytes, 0600)) {
    (void)base::Remove(tmp);
    return err;
  }
  // Renaming last means api.json changes only once the whole text is in the temporary file.
  return base::Rename(tmp, base::Join(dir, kEndpointFile));
}

base::Result<Endpoint> ReadEndpoint(const std::string& dir) {
  auto bytes = base::ReadFile(base::Join(dir, kEndpointFile), kMaxEndpointFile);
  if (!bytes) return base::Fail(bytes.error());
  Endpoint ep;
  if (auto err = base::DecodeJSONText(*bytes, ep)) return base::Fail(base::Errorf("api: %s: %w", kEndpointFile, err));
  // A key missing from the JSON leaves its field empty, so this catches absent and empty values
  // alike. The pid isn't checked here.
  if (ep.URL.empty() || ep.Token.empty()) return base::Fail(base::New("api: an endpoint without a URL or a token"));
  return ep;
}

base::Result<Endpoint> ReadLiveEndpoint(const std::string& dir) {
  auto ep = ReadEndpoint(dir);
  if (!ep) return ep;
  auto u = base::ParseURL(ep->URL);
  // Stays 0 when the URL doesn't parse, and the error below then reports port 0.
  int port = 0;
  if (u) {
    const std::string p = u->Port();
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    // The end check refuses a partly numeric port: "80x" would otherwise pass as 80.
    if (ec != std::errc() || end != p.data() + p.size()) port = 0;
  }
  if (!platform::HoldsListener(ep->PID, port))
    return base::Fail(base::Errorf("api: the program that wrote %s (pid %d) does not listen on port %d", kEndpointFile,
                                   ep->PID, port));
  return ep;
}

void RemoveEndpoint(const std::string& dir) { (void)base::Remove(base::Join(dir, kEndpointFile)); }

}  // namespace wendloft::api
