/*
 * Puts the node's API on a loopback HTTP listener under a token made anew at each start. Start
 * gathers the parts in an Impl and hands out a LocalAPI only after the endpoint file is written,
 * so a caller holds either a running server or an error. Stop withdraws the file before it closes
 * the listener, so the file does not name a closed port.
 */
#include "local_api.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <mutex>

#include "api/endpoint.h"
#include "api/server.h"
#include "base/format.h"
#include "wendloft/version.h"

namespace wendloft::desktop {

namespace {

// 64 lower-case hexadecimal characters from 32 random bytes.
base::Result<std::string> newToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return base::Fail(base::New("desktop: no randomness for the API token"));
  std::string out;
  // Two digits keep a leading zero: the byte 10 gives "0a", so the length stays 64.
  for (unsigned char b : bytes) out += base::Sprintf("%02x", b);
  return out;
}

}  // namespace

struct LocalAPI::Impl {
  std::string dir;
  std::unique_ptr<api::Server> server;
  // Declared after the server and so destroyed before it: its handler holds a plain pointer to the
  // server.
  std::unique_ptr<api::Listener> listener;
  std::once_flag stopped;
};

LocalAPI::LocalAPI(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalAPI::~LocalAPI() { Stop(); }

base::Result<std::unique_ptr<LocalAPI>> LocalAPI::Start(client::Client& c, std::string dir, int port) {
  auto token = newToken();
  if (!token) return base::Fail(token.error());
  auto impl = std::make_unique<Impl>();
  impl->dir = std::move(dir);
  api::Options opts{.Token = *token};
  opts.Info.AppVersion = kVersion;
  opts.Info.Platform = "linux";
  opts.Info.Capabilities.Engines = std::vector<std::string>{"http", "bt"};
  opts.Info.Capabilities.Features =
      std::vector<std::string>{"events", "submit_resource", "confirm", "extensions", "push"};
  impl->server = api::Server::New(c, std::move(opts));
  auto handler = [s = impl->server.get()](const api::Request& req) { return s->ServeHTTP(req); };
  auto listener = api::Listener::Listen(handler, {.port = port});
  if (!listener) listener = api::Listener::Listen(handler, {.port = 0});
  if (!listener) return base::Fail(listener.error());
  impl->listener = std::move(*listener);
  const std::string url = base::Sprintf("http://127.0.0.1:%d", impl->listener->Port());
  // Comes last because the port is known only once the listener has one, and it may differ from
  // the one asked for.
  if (auto err = api::WriteEndpoint(impl->dir, url, *token, getpid(), kVersion, "", "")) return base::Fail(err);
  return std::unique_ptr<LocalAPI>(new LocalAPI(std::move(impl)));
}

int LocalAPI::Port() const { return impl_->listener->Port(); }

void LocalAPI::Stop() {
  std::call_once(impl_->stopped, [this] {
    api::RemoveEndpoint(impl_->dir);
    impl_->listener->Close();
  });
}

}  // namespace wendloft::desktop
