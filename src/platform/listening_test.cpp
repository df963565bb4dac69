#include "platform/listening.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wendloft::platform {
namespace {

// A socket of this process on a free loopback port, listening or only bound.
struct Socket {
  explicit Socket(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listen) {
      EXPECT_EQ(::listen(fd, 1), 0);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Socket() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(HoldsListener, OnlyTheProcessWhoseDescriptorListensThere) {
  Socket listening(true), bound(false);
  // Another live process of this user, which holds none of these sockets.
  pid_t child = 0;
  const char* argv[] = {"/bin/sleep", "600", nullptr};
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // A process that has ended.
  pid_t gone = 0;
  const char* quick[] = {"/bin/true", nullptr};
  ASSERT_EQ(::posix_spawn(&gone, quick[0], nullptr, nullptr, const_cast<char**>(quick), environ), 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  struct {
    const char* what;
    std::int64_t pid;
    int port;
    bool holds;
  } cases[] = {
      {"this process on its listening port", ::getpid(), listening.port, true},
      {"another process on that port", child, listening.port, false},
      {"a process that has ended", gone, listening.port, false},
      {"a bound socket that does not listen", ::getpid(), bound.port, false},
      {"no process", 0, listening.port, false},
      {"a port out of range", ::getpid(), 70000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsListener(c.pid, c.port), c.holds) << c.what;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ListeningInodes, ReadsTheListeningRowsOfThePort) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:CA3A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
      "   1: 0100007F:CA3A 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4343 1 0\n"
      "   2: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 99 1 0\n"
      "   3: 0100007F:CA3A 00000000:0000 0A short\n";
  EXPECT_EQ(ListeningInodes(table, 0xCA3A), (std::set<std::uint64_t>{4242}));
  EXPECT_EQ(ListeningInodes(table, 80), (std::set<std::uint64_t>{99}));
  EXPECT_TRUE(ListeningInodes(table, 81).empty());
  EXPECT_TRUE(ListeningInodes("", 80).empty());
}

}  // namespace
}  // namespace wendloft::platform
