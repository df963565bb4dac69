// The desktop program's local server: the node's local API on the loopback address, and
// the endpoint file through which other programs of the user find it.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "client/client.h"

namespace wendloft::desktop {

inline constexpr int kDefaultAPIPort = 51770;

class LocalAPI {
 public:
  // Listens on 127.0.0.1 at the port, or at a free one when it is taken, with a fresh
  // token, and writes the endpoint file in dir. The client must outlive the server.
  static base::Result<std::unique_ptr<LocalAPI>> Start(client::Client& c, std::string dir, int port);
  ~LocalAPI();  // Stop()
  LocalAPI(const LocalAPI&) = delete;
  LocalAPI& operator=(const LocalAPI&) = delete;

  int Port() const;
  // Removes the endpoint file, then closes the server. Safe to call twice.
  void Stop();

  struct Impl;

 private:
  explicit LocalAPI(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendloft::desktop
