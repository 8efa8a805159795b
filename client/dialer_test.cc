#include "client/dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/socket_address.h"
#include "base/unique_fd.h"
#include "client/tcp_conn.h"
#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

using namespace std::chrono_literals;

// ---- Loopback helpers -----------------------------------------------------

const char* LoopbackIp(int family) {
  return family == AF_INET ? "127.0.0.1" : "::1";
}

// Fills in a socket address for the loopback of `family` and stores in `*len` the size of the
// structure really used, which bind and connect expect instead of the size of sockaddr_storage.
// The value initialisation leaves the other fields zero, among them the IPv6 scope id and flow
// label.
sockaddr_storage LoopbackAddr(int family, uint16_t port, socklen_t* len) {
  sockaddr_storage ss{};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *len = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    *len = sizeof(sockaddr_in6);
  }
  return ss;
}

// The port `fd` is bound to, in host byte order, or 0 when getsockname fails. A bound socket never
// has port 0, so callers can take 0 as failure.
uint16_t LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  return ntohs(ss.ss_family == AF_INET
                   ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// A socket bound to the loopback address of `family` at `port` (0: any
// free one); listening when `listen` is set. Invalid if that fails.
UniqueFd Bind(int family, uint16_t port, bool listen) {
  // Close-on-exec is set in the socket call itself, so there is no moment at which a child process
  // could inherit the descriptor.
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  socklen_t len = 0;
  sockaddr_storage ss = LoopbackAddr(family, port, &len);
  // The `||` keeps the order: listen is attempted only once bind has succeeded. The `::` is needed
  // because the parameter `listen` hides the function of that name.
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      (listen && ::listen(fd.get(), 16) != 0)) {
    // Drops the half-prepared socket, so that callers need to test only valid() to know that every
    // step worked.
    fd.Reset();
  }
  return fd;
}

bool HasLoopback(int family) { return Bind(family, 0, false).valid(); }

// A port on which nothing listens: bound once, then released.
uint16_t ClosedPort(int family) {
  // The temporary socket lives until the end of the full expression, so getsockname still sees it
  // open; it is gone when the function returns. The result is 0 if the bind failed.
  return LocalPort(Bind(family, 0, false).get());
}

// Accepts one connection, waiting at most five seconds.
UniqueFd AcceptWithin5s(int listener) {
  pollfd p{listener, POLLIN, 0};
  // poll returns 1 when a connection is waiting, 0 on timeout and -1 on error; the last two both
  // give an invalid descriptor, so a connection that never arrives fails the test instead of
  // blocking it in accept.
  if (poll(&p, 1, 5000) != 1) return UniqueFd();
  return UniqueFd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// The address of one end of `fd` as text: the far end with `peer`, its own end without. Called on
// the accepted socket, the far end is what the dialing side calls its local address, and the own
// end is what it calls remote. A failure gives a text that matches no address, so the comparison
// fails visibly.
std::string EndText(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return "getname failed";
  return SocketAddressText(reinterpret_cast<sockaddr*>(&ss), len);
}

// Reads an integer socket option. A failed call gives -1, which differs from the values 1 and 15
// expected by the tests, so it shows up as a mismatch.
int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  if (getsockopt(fd, level, name, &value, &len) != 0) return -1;
  return value;
}

DialAddress LoopbackTarget(int family, uint16_t port) {
  DialAddress a;
  // LoopbackAddr must run first, as it sets the length that the label is then made from. The label
  // matters because the connect errors quote it.
  a.addr = LoopbackAddr(family, port, &a.len);
  a.label = SocketAddressText(reinterpret_cast<sockaddr*>(&a.addr), a.len);
  return a;
}

// A connection between a TcpConn and the accepted end, over `family`.
struct Pair {
  // The dialing end; the accepted one is `peer`. Tests drop `peer` first to see how this end
  // reacts.
  TcpConn conn;
  UniqueFd peer;
};

// Makes a connected pair, or returns false when any step fails. The listener is closed on return,
// which does not affect a connection already accepted from it.
bool Connect(int family, Pair* pair) {
  UniqueFd listener = Bind(family, 0, true);
  if (!listener.valid()) return false;
  std::string ip = LoopbackIp(family);
  // An IPv6 literal has colons of its own, so it needs brackets to set it apart from the port:
  // "[::1]:8888".
  if (family == AF_INET6) ip = "[" + ip + "]";
  Status s =
      Dial(ip + ":" + std::to_string(LocalPort(listener.get())), &pair->conn);
  if (!s.ok()) return false;
  pair->peer = AcceptWithin5s(listener.get());
  return pair->peer.valid();
}

// ---- Dial: errors ---------------------------------------------------------

TEST(DialTest, AddressErrors) {
  struct Case {
    std::string_view address;
    std::string_view error;
  };
  using namespace std::string_view_literals;
  // Port errors quote just the port text, while errors in the address form quote the whole
  // address. 65536 is one above the largest port; the very long numbers would not fit a machine
  // integer. The entries with an embedded NUL need the sv suffix, since a view made from a plain
  // literal ends at the first NUL.
  const std::vector<Case> cases = {
      {"::1:8888", "dial tcp: address ::1:8888: too many colons in address"},
      {"127.0.0.1:9000:8888",
       "dial tcp: address 127.0.0.1:9000:8888: too many colons in address"},
      {"[::1]x:8888", "dial tcp: address [::1]x:8888: missing port in address"},
      {"127.0.0.1:65536", "dial tcp: address 65536: invalid port"},
      {"127.0.0.1:-1", "dial tcp: address -1: invalid port"},
      {"127.0.0.1:99999999999999999999999",
       "dial tcp: address 99999999999999999999999: invalid port"},
      {"127.0.0.1:-99999999999999999999",
       "dial tcp: address -99999999999999999999: invalid port"},
      {"127.0.0.1:8a", "dial tcp: address 8a: invalid port"},
      {"127.0.0.1: 80", "dial tcp: address  80: invalid port"},
      {"127.0.0.1:+", "dial tcp: address +: invalid port"},
      {"127.0.0.1:0x50", "dial tcp: address 0x50: invalid port"},
      {"127.0.0.1:http", "dial tcp: address http: invalid port"},
      {"127.0.0.1:8\0"sv, "dial tcp: address 8\0: invalid port"sv},
      {"a\0b:80"sv, "dial tcp: lookup a\0b: no such host"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("address \"" + Escape(c.address) + "\"");
    TcpConn conn;
    Status s = Dial(c.address, &conn);
    // Both sides are escaped so that a NUL or a blank in the text can be seen when the comparison
    // fails.
    EXPECT_EQ(Escape(s.message()), Escape(c.error));
    EXPECT_FALSE(conn.valid());
  }
}

// The top-level name "invalid" is reserved and never registered, so the lookup is expected to fail
// on any machine.
TEST(DialTest, LookupFailureNamesTheHost) {
  TcpConn conn;
  Status s = Dial("nosuchhost.invalid:8888", &conn);
  ASSERT_FALSE(s.ok());
  // The reason depends on the machine's resolver.
  const std::string prefix = "dial tcp: lookup nosuchhost.invalid: ";
  EXPECT_EQ(s.message().substr(0, prefix.size()), prefix) << s.message();
  // The prefix alone would not do: some reason must follow it.
  EXPECT_GT(s.message().size(), prefix.size()) << s.message();
  EXPECT_FALSE(conn.valid());
}

// Dialing a port with nothing behind it: the exact text names the address
// as the user would write it back.
void ExpectRefused(int family) {
  uint16_t port = ClosedPort(family);
  // Port 0 here means that binding or reading back the port failed. ASSERT macros return from the
  // current function, which is why this helper returns void.
  ASSERT_NE(port, 0);
  std::string where = family == AF_INET ? "127.0.0.1:" : "[::1]:";
  where += std::to_string(port);
  TcpConn conn;
  Status s = Dial(where, &conn);
  // IPv6 keeps its brackets in the error, so the address can be copied from the message into
  // another dial.
  EXPECT_EQ(s.message(), "dial tcp " + where + ": connect: connection refused");
  EXPECT_FALSE(conn.valid());
}

TEST(DialTest, RefusedIpv4) { ExpectRefused(AF_INET); }

TEST(DialTest, RefusedIpv6) {
  if (!HasLoopback(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback";
  ExpectRefused(AF_INET6);
}

// With an empty host the error repeats the empty host, as in "dial tcp :8888: connect: connection
// refused", even though the attempt goes to a real IP address.
TEST(DialTest, RefusedLocalSystemShowsEmptyHost) {
  uint16_t port = ClosedPort(AF_INET);
  ASSERT_NE(port, 0);
  TcpConn conn;
  Status s = Dial(":" + std::to_string(port), &conn);
  EXPECT_EQ(s.message(), "dial tcp :" + std::to_string(port) +
                             ": connect: connection refused");
}

// ---- Dial: success --------------------------------------------------------

// Dials `prefix` + the port of a loopback listener of `family` and checks
// the connection as the rest of the program relies on it.
void ExpectConnects(int family, const std::string& prefix) {
  UniqueFd listener = Bind(family, 0, true);
  ASSERT_TRUE(listener.valid());
  std::string port = std::to_string(LocalPort(listener.get()));
  TcpConn conn;
  Status s = Dial(prefix + port, &conn);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE(conn.valid());
  UniqueFd peer = AcceptWithin5s(listener.get());
  ASSERT_TRUE(peer.valid());

  int fd = conn.fd();
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
  // A silent peer found within a minute while idle (15 s, then three
  // probes 15 s apart), an unacknowledged write within 30 s.
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);

  std::string server = family == AF_INET ? "127.0.0.1:" : "[::1]:";
  EXPECT_EQ(conn.remote_address(), server + port);
  EXPECT_EQ(conn.remote_address(), EndText(peer.get(), false));
  EXPECT_EQ(conn.local_address(), EndText(peer.get(), true));
}

TEST(DialTest, ConnectsIpv4) { ExpectConnects(AF_INET, "127.0.0.1:"); }

TEST(DialTest, ConnectsIpv6) {
  if (!HasLoopback(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback";
  ExpectConnects(AF_INET6, "[::1]:");
}

TEST(DialTest, ConnectsIpv6WithZone) {
  if (!HasLoopback(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback";
  // The resolver takes a zone name only on link-local addresses, which
  // are not loopback; a zone number goes with any.
  unsigned lo = if_nametoindex("lo");
  if (lo == 0) GTEST_SKIP() << "no interface lo";
  // The zone is part of what is dialed, but the remote address is expected without it, as plain
  // "[::1]:port".
  ExpectConnects(AF_INET6, "[::1%" + std::to_string(lo) + "]:");
}

TEST(DialTest, ConnectsToLocalSystemForEmptyHost) {
  ExpectConnects(AF_INET, ":");
}

TEST(DialTest, PortWithSignAndLeadingZeros) {
  ExpectConnects(AF_INET, "127.0.0.1:+0");
}

// ---- Dial: both families --------------------------------------------------

// One family listens at P, the other refuses at P: whichever comes first,
// the dial ends on the listening one.
TEST(DialTest, RaceReachesTheFamilyThatListens) {
  // Four combinations run: each family as the listening one, tried first and tried second.
  if (!HasLoopback(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback";
  for (int listening : {AF_INET, AF_INET6}) {
    int other = listening == AF_INET ? AF_INET6 : AF_INET;
    UniqueFd listener = Bind(listening, 0, true);
    ASSERT_TRUE(listener.valid());
    uint16_t port = LocalPort(listener.get());
    // Probes that the port is free in the other family and releases it at once. If something else
    // holds it, a connect there might succeed, so that round is left out.
    if (!Bind(other, port, false).valid()) continue;  // taken: may not refuse
    for (bool listening_first : {true, false}) {
      SCOPED_TRACE("listening on " + std::string(LoopbackIp(listening)) +
                   (listening_first ? ", tried first" : ", tried second"));
      std::vector<DialAddress> addrs = {LoopbackTarget(listening, port),
                                        LoopbackTarget(other, port)};
      // Swapping whole entries keeps each label with its address. With the refusing address first,
      // its failure lets the other family start at once, without the 300 ms delay.
      if (!listening_first) std::swap(addrs[0], addrs[1]);
      TcpConn conn;
      Status s = DialAddresses(addrs, &conn);
      ASSERT_TRUE(s.ok()) << s.message();
      UniqueFd peer = AcceptWithin5s(listener.get());
      ASSERT_TRUE(peer.valid());
      // Shows that the connection accepted is the very one handed back, not some other attempt.
      EXPECT_EQ(conn.local_address(), EndText(peer.get(), true));
      EXPECT_EQ(IntOption(conn.fd(), IPPROTO_TCP, TCP_NODELAY), 1);
    }
  }
}

TEST(DialTest, RaceReportsTheFirstAddressWhenAllFail) {
  if (!HasLoopback(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback";
  for (int first : {AF_INET, AF_INET6}) {
    int second = first == AF_INET ? AF_INET6 : AF_INET;
    // Indexes 0 and 2 are the primaries and 1 is the fallback. With quick refusals the attempts
    // run 0, 2, 1, so the last failure is not that of address 0; the error must name address 0 all
    // the same. The labels differ by port, which tells addresses 0 and 2 apart.
    std::vector<DialAddress> addrs = {
        LoopbackTarget(first, ClosedPort(first)),
        LoopbackTarget(second, ClosedPort(second)),
        LoopbackTarget(first, ClosedPort(first))};
    SCOPED_TRACE("first " + addrs[0].label);
    TcpConn conn;
    Status s = DialAddresses(addrs, &conn);
    EXPECT_EQ(s.message(),
              "dial tcp " + addrs[0].label + ": connect: connection refused");
    EXPECT_FALSE(conn.valid());
  }
}

// A primary whose connect never completes must not hold the dial up: the
// fallback joins and wins.
TEST(DialTest, RaceFallbackWinsOverHangingPrimary) {
  if (!HasLoopback(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback";
  // A listener that never accepts and whose queue is full: the system
  // leaves further connects to it pending.
  UniqueFd full(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t len = 0;
  sockaddr_storage any = LoopbackAddr(AF_INET, 0, &len);
  ASSERT_EQ(bind(full.get(), reinterpret_cast<sockaddr*>(&any), len), 0);
  // A backlog of 0 asks for the shortest queue; how many connections still fit is up to the
  // system, so the loop below finds out by trying.
  ASSERT_EQ(listen(full.get(), 0), 0);
  uint16_t full_port = LocalPort(full.get());
  sockaddr_storage target = LoopbackAddr(AF_INET, full_port, &len);
  // Holds the connecting sockets open until the test ends. Closing them earlier could free room in
  // the queue, and the primary might then connect.
  std::vector<UniqueFd> queued;
  bool pending = false;
  for (int i = 0; i < 16 && !pending; ++i) {
    queued.emplace_back(
        socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (connect(queued.back().get(), reinterpret_cast<sockaddr*>(&target),
                len) == 0) {
      // Connected at once, so this socket merely took up a place in the queue; go on with another.
      continue;
    }
    pollfd p{queued.back().get(), POLLOUT, 0};
    // errno is read before poll runs, as poll could overwrite it. EINPROGRESS followed by 100 ms
    // without any event means that the connect is stuck, which is the state the test needs.
    pending = errno == EINPROGRESS && poll(&p, 1, 100) == 0;
  }
  if (!pending) GTEST_SKIP() << "connects to a full queue do not stay pending";

  UniqueFd listener = Bind(AF_INET6, 0, true);
  ASSERT_TRUE(listener.valid());
  uint16_t port = LocalPort(listener.get());
  TcpConn conn;
  // The IPv4 attempt neither succeeds nor fails, so only the 300 ms delay can bring in the IPv6
  // address. Without it the dial would hang on the first one.
  Status s = DialAddresses(
      {LoopbackTarget(AF_INET, full_port), LoopbackTarget(AF_INET6, port)},
      &conn);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(conn.remote_address(), "[::1]:" + std::to_string(port));
  EXPECT_TRUE(AcceptWithin5s(listener.get()).valid());
}

// The same through the resolver, where "localhost" has both families.
TEST(DialTest, LocalhostWithBothFamilies) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type avoids a repeated entry per address for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &res) != 0) {
    GTEST_SKIP() << "localhost does not resolve";
  }
  // Copied in the resolver's order before the list is freed; the first entry later decides which
  // address the error must name.
  std::vector<int> families;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    families.push_back(ai->ai_family);
  }
  freeaddrinfo(res);
  bool v4 = false, v6 = false;
  // The conditional yields one of the two variables itself, so the assignment sets v4 or v6.
  for (int f : families) (f == AF_INET ? v4 : v6) = true;
  if (!v4 || !v6 || !HasLoopback(AF_INET6)) {
    GTEST_SKIP() << "localhost does not resolve to both ::1 and 127.0.0.1";
  }

  for (int listening : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(std::string("listening on ") + LoopbackIp(listening));
    UniqueFd listener = Bind(listening, 0, true);
    ASSERT_TRUE(listener.valid());
    uint16_t port = LocalPort(listener.get());
    TcpConn conn;
    Status s = Dial("localhost:" + std::to_string(port), &conn);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(AcceptWithin5s(listener.get()).valid());
  }

  // With nothing listening, both families fail and the error must quote the address that the
  // resolver put first.
  uint16_t port = ClosedPort(families[0]);
  std::string first = families[0] == AF_INET ? "127.0.0.1:" : "[::1]:";
  TcpConn conn;
  Status s = Dial("localhost:" + std::to_string(port), &conn);
  EXPECT_EQ(s.message(), "dial tcp " + first + std::to_string(port) +
                             ": connect: connection refused");
}

// ---- DialPlan: the order of attempts --------------------------------------

// Drives a plan through a script of events and records what it asks for,
// on a clock that only moves when the script says so.
class DialPlanTest : public ::testing::Test {
 protected:
  using Clock = DialPlan::Clock;

  // The steps the plan asks for at `now` until it waits or gives up,
  // as "start N", "wait", "wait +Tms", "give up".
  std::vector<std::string> Run(DialPlan& plan, Clock::duration now) {
    std::vector<std::string> steps;
    // A plan that kept on starting attempts would loop forever; after 100 steps the result ends in
    // "runaway" and the comparison fails.
    for (int guard = 0; guard < 100; ++guard) {
      DialPlan::Step step = plan.Next(t0_ + now);
      switch (step.kind) {
        case DialPlan::Step::kStart:
          steps.push_back("start " + std::to_string(step.index));
          continue;
        case DialPlan::Step::kWait:
          if (step.until) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                *step.until - t0_);
            steps.push_back("wait until " + std::to_string(ms.count()) + "ms");
          } else {
            steps.push_back("wait");
          }
          return steps;
        case DialPlan::Step::kGiveUp:
          steps.push_back("give up");
          return steps;
      }
    }
    steps.push_back("runaway");
    return steps;
  }

  using Steps = std::vector<std::string>;
  // The zero point of the script. Each test gets a fresh fixture, and only differences from this
  // point show in the results, so the real time of day has no effect.
  const Clock::time_point t0_ = Clock::now();
};

constexpr int k4 = AF_INET;
constexpr int k6 = AF_INET6;

TEST_F(DialPlanTest, FallbackJoinsAfterTheDelayWhilePrimaryHangs) {
  // Addresses 0 and 1 are the primaries, 2 and 3 the fallbacks.
  DialPlan plan({k6, k6, k4, k4});
  EXPECT_EQ(Run(plan, 0ms), (Steps{"start 0", "wait until 300ms"}));
  // The limit is inclusive: at 299 ms the plan still waits, at exactly 300 ms the fallback starts.
  // After that there is no deadline left, so the wait has none.
  EXPECT_EQ(Run(plan, 299ms), (Steps{"wait until 300ms"}));
  EXPECT_EQ(Run(plan, 300ms), (Steps{"start 2", "wait"}));
  // Each family goes on with its own next address.
  plan.Failed(2);
  EXPECT_EQ(Run(plan, 400ms), (Steps{"start 3", "wait"}));
  plan.Failed(0);
  EXPECT_EQ(Run(plan, 500ms), (Steps{"start 1", "wait"}));
  plan.Failed(3);
  // The fallbacks are used up but address 1 is still in flight, so the plan waits instead of
  // giving up.
  EXPECT_EQ(Run(plan, 600ms), (Steps{"wait"}));
  plan.Failed(1);
  EXPECT_EQ(Run(plan, 700ms), (Steps{"give up"}));
}

TEST_F(DialPlanTest, FallbackStartsAtOnceWhenPrimariesFailEarly) {
  // The families alternate here: 0 and 2 are primaries, 1 and 3 fallbacks. The order within each
  // group is kept, giving 0, 2, 1, 3.
  DialPlan plan({k4, k6, k4, k6});
  EXPECT_EQ(Run(plan, 0ms), (Steps{"start 0", "wait until 300ms"}));
  plan.Failed(0);
  // Another primary remains: the fallback still waits for its turn.
  EXPECT_EQ(Run(plan, 10ms), (Steps{"start 2", "wait until 300ms"}));
  plan.Failed(2);
  // The last primary failed at 20 ms, so waiting until 300 ms would gain nothing and the fallback
  // starts now.
  EXPECT_EQ(Run(plan, 20ms), (Steps{"start 1", "wait"}));
  plan.Failed(1);
  EXPECT_EQ(Run(plan, 30ms), (Steps{"start 3", "wait"}));
  plan.Failed(3);
  EXPECT_EQ(Run(plan, 40ms), (Steps{"give up"}));
}

TEST_F(DialPlanTest, OneFamilyGoesInOrderWithoutDeadline) {
  DialPlan plan({k4, k4, k4});
  // With no fallback there is nothing to wake up for, so the wait carries no deadline.
  EXPECT_EQ(Run(plan, 0ms), (Steps{"start 0", "wait"}));
  // A primary that hangs past the delay is not joined by another primary.
  EXPECT_EQ(Run(plan, 5s), (Steps{"wait"}));
  plan.Failed(0);
  EXPECT_EQ(Run(plan, 6s), (Steps{"start 1", "wait"}));
  plan.Failed(1);
  EXPECT_EQ(Run(plan, 7s), (Steps{"start 2", "wait"}));
  plan.Failed(2);
  EXPECT_EQ(Run(plan, 8s), (Steps{"give up"}));
}

TEST_F(DialPlanTest, DelayCountsFromTheFirstAttempt) {
  DialPlan plan({k6, k4});
  // The plan is asked first at 1 s: the delay runs from there.
  EXPECT_EQ(Run(plan, 1s), (Steps{"start 0", "wait until 1300ms"}));
  // The first attempt began at 1000 ms, and 1000 + 300 = 1300.
  EXPECT_EQ(Run(plan, 1300ms), (Steps{"start 1", "wait"}));
  // A fallback failure leaves the primary running alone.
  plan.Failed(1);
  EXPECT_EQ(Run(plan, 1400ms), (Steps{"wait"}));
  plan.Failed(0);
  EXPECT_EQ(Run(plan, 1500ms), (Steps{"give up"}));
}

TEST_F(DialPlanTest, NoAddresses) {
  DialPlan plan({});
  // An empty list gives up on the first call, without a start or a wait.
  EXPECT_EQ(Run(plan, 0ms), (Steps{"give up"}));
}

// ---- TcpConn --------------------------------------------------------------

TEST(TcpConnTest, ReadsUntilEnd) {
  Pair p;
  ASSERT_TRUE(Connect(AF_INET, &p));
  ASSERT_EQ(write(p.peer.get(), "hello", 5), 5);
  char buf[16];
  ASSERT_EQ(p.conn.Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Closing the far end makes the next read return 0, the end of the stream, and not an error.
  p.peer.Reset();
  EXPECT_EQ(p.conn.Read(buf, sizeof buf), 0);
}

// SIGPIPE stays at its default here: were it raised, the test would die.
TEST(TcpConnTest, WriteAfterResetFailsWithoutSignal) {
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !HasLoopback(AF_INET6)) continue;
    SCOPED_TRACE(LoopbackIp(family));
    Pair p;
    ASSERT_TRUE(Connect(family, &p));
    // Taken while the accepted socket is still open, as its addresses cannot be asked for after
    // the close. Seen from the dialing side the text reads local->remote.
    const std::string ends =
        EndText(p.peer.get(), true) + "->" + EndText(p.peer.get(), false);
    // Lingering switched on with a time of zero makes close send a reset instead of an orderly
    // end.
    linger reset{1, 0};
    ASSERT_EQ(
        setsockopt(p.peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
        0);
    p.peer.Reset();

    Status s;
    // A write can succeed before the reset has been processed, so it is repeated every 20 ms, for
    // about two seconds at most.
    for (int i = 0; i < 100 && s.ok(); ++i) {
      s = p.conn.Write("x");
      if (s.ok()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(s.ok()) << "writes kept succeeding after the reset";
    const std::string prefix = "write tcp " + ends + ": write: ";
    EXPECT_TRUE(s.message() == prefix + "broken pipe" ||
                s.message() == prefix + "connection reset by peer")
        << s.message();
    // The first failure may report the reset; the next is a broken pipe,
    // the case that would raise the signal.
    s = p.conn.Write("x");
    EXPECT_EQ(s.message(), prefix + "broken pipe");
  }
}

TEST(TcpConnTest, LargeWriteArrivesWhole) {
  Pair p;
  ASSERT_TRUE(Connect(AF_INET, &p));
  // 8 MiB is chosen to exceed what socket buffers usually hold, so the write has to continue after
  // partial sends.
  std::string data(8 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    // The second term breaks the 256-byte period of the first: byte 0 is 0, and byte 4096 would be
    // 0 too but becomes 1 through 4096 / 4093. A lost or swapped block thus shows in the
    // comparison.
    data[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  }
  // Bounds the reader: a lost byte ends the test instead of hanging it.
  timeval limit{10, 0};
  ASSERT_EQ(
      setsockopt(p.peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit),
      0);
  std::string received;
  // The reading must run beside the write: once the buffers are full, Write can only go on while
  // somebody drains the other end.
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = read(p.peer.get(), buf, sizeof buf);
      // Ends on the end of the stream, on an error and on the receive timeout alike; the
      // comparison below tells whether the data was complete.
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
  });
  Status s = p.conn.Write(data);
  // Ends the sending direction so that the reader sees the end of the stream. Without it the
  // reader would sit in read until its ten-second limit.
  shutdown(p.conn.fd(), SHUT_WR);
  // Joined before any ASSERT: returning early with a running thread would terminate the program,
  // and `received` may be read only once the reader has finished.
  reader.join();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(received.size(), data.size());
  // A plain truth check keeps a failure from printing both 8 MiB strings.
  EXPECT_TRUE(received == data);
}

}  // namespace
