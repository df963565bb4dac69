// A small HTTP/1.1 server on the loopback interface at a free port, for the harness's fixture
// and exchange sites: every connection is served on a thread of its own, keep-alive included.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wendloft::exttest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the header (names compared without case); "" when absent.
std::string HeaderGet(const HeaderList& h, std::string_view name);
// The name in its canonical form: each dash-separated word with a capital first letter.
std::string CanonicalName(std::string_view name);

struct ServerRequest {
  std::string Method{};
  std::string Target{};  // path and query as sent
  HeaderList Header{};
  std::string Body{};
  std::string Get(std::string_view name) const { return HeaderGet(Header, name); }
};

struct ServerResponse {
  int Status = 200;
  HeaderList Header{};
  std::string Body{};
  // Sets the header under its canonical name, replacing any earlier value.
  void Set(std::string_view name, std::string value);
  bool Has(std::string_view name) const;
};

using ServerHandler = std::function<ServerResponse(const ServerRequest& req)>;

// A plain-text answer.
ServerResponse TextResponse(int status, std::string text);

class Server {
 public:
  // Listens on 127.0.0.1 at a free port; the handler runs on the connections' threads.
  static base::Result<std::unique_ptr<Server>> Start(ServerHandler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:<port>".
  std::string Addr() const;
  // Stops accepting, ends every connection and joins the threads; twice is harmless.
  void Close();

 private:
  struct impl;
  explicit Server(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

}  // namespace wendloft::exttest
