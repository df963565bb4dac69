#include "platform/listening.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

// A socket of this process on a loopback port (0: a free one), listening or only bound.
struct Socket {
  explicit Socket(bool listen, int on_port = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(on_port));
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

// A socket listening on [::1] (0: a free port); fd is -1 when the system has no IPv6.
struct Socket6 {
  explicit Socket6(int on_port = 0) {
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(on_port));
    a.sin6_addr = in6addr_loopback;
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0)) {
      ::close(fd);
      fd = -1;
    }
    socklen_t len = sizeof a;
    if (fd >= 0) ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin6_port);
  }
  ~Socket6() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  int port = 0;
};

// Another process that holds the listening socket: it inherits the descriptor, and this
// process closes its own copy.
struct Holder {
  explicit Holder(Socket& s) {
    ::fcntl(s.fd, F_SETFD, 0);
    const char* argv[] = {"/bin/sleep", "600", nullptr};
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ::close(s.fd);
    s.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // for the destructor to close
  }
  ~Holder() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = 0;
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

// The port is held by a listener on [::1] as by one on 127.0.0.1, and only for the
// process whose descriptor it is: a squatter on 127.0.0.1 neither stands for another
// process nor hides this one's listener on [::1].
TEST(HoldsListener, IPv6ListenersCountForTheirProcessOnly) {
  Socket6 only6;
  if (only6.fd < 0) GTEST_SKIP() << "no IPv6 loopback";
  // 127.0.0.1 first: its free ports are the ones other tests take, [::1]'s rarely.
  Socket both4(true);
  Socket6 both6(both4.port);
  ASSERT_GE(both6.fd, 0);
  ASSERT_EQ(both4.port, both6.port);
  Socket taken(true);
  Holder squatter(taken);  // another process on 127.0.0.1
  // This process on [::1] of a port whose 127.0.0.1 another holds.
  Socket split4(true);
  Socket6 split6(split4.port);
  ASSERT_GE(split6.fd, 0);
  ASSERT_EQ(split4.port, split6.port);
  Holder beside(split4);

  struct {
    const char* what;
    std::int64_t pid;
    int port;
    bool holds;
  } cases[] = {
      {"this process on [::1] only", ::getpid(), only6.port, true},
      {"this process on both", ::getpid(), both6.port, true},
      {"another process, this one on [::1]", squatter.pid, only6.port, false},
      {"this process, a squatter on 127.0.0.1", ::getpid(), taken.port, false},
      {"the squatter itself", squatter.pid, taken.port, true},
      {"this process on [::1], another on 127.0.0.1", ::getpid(), split6.port, true},
      {"the other on 127.0.0.1, this process on [::1]", beside.pid, split6.port, true},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsListener(c.pid, c.port), c.holds) << c.what;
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
