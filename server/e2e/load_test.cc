// The server under load: hundreds of connections at once, and clients
// that stop reading. Raw sockets from this process, one epoll loop.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/descriptor_limit.h"
#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/child_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

// Sanitizers keep shadow memory and hold freed blocks back: a bound on
// the server's memory means nothing in such a build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CHAT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CHAT_SANITIZED 1
#endif
#endif
#ifndef CHAT_SANITIZED
#define CHAT_SANITIZED 0
#endif

namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 500;
constexpr int kMessagesEach = 4;
constexpr long kMemoryBoundKiB = 64 * 1024;

void AllowEveryConnection() {
  ASSERT_GE(RaiseDescriptorLimit(), rlim_t{kConnections + 64})
      << "the hard limit on open files is too low for this test";
}

void ExpectBoundedMemory(pid_t pid, long before_kib) {
  long peak = ProcStatusKiB(pid, "VmHWM"), now = ProcStatusKiB(pid, "VmRSS");
  std::cout << "server memory: " << before_kib << " KiB at start, peak " << peak
            << " KiB, now " << now << " KiB\n";
  if (CHAT_SANITIZED) return;
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMemoryBoundKiB);
}

// One connection of the crowd.
struct Member {
  UniqueFd fd;
  std::string name;     // its address: the server's name for it
  std::string pending;  // received bytes not yet a whole line
  std::string out;      // bytes still to send
  bool saw_last_join = false;
  std::vector<bool> seen;  // public message (sender, n) arrived
  int messages = 0;
  int errors = 0;  // lines that should not have come
};

class Crowd {
 public:
  explicit Crowd(int port) : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    for (int i = 0; i < kConnections; ++i) {
      TestPeer peer(port);
      if (!peer.connected()) return;
      auto m = std::make_unique<Member>();
      m->name = peer.address();
      m->fd = peer.TakeSocket();
      ::fcntl(m->fd.get(), F_SETFL, O_NONBLOCK);
      m->seen.assign(kConnections * kMessagesEach, false);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = static_cast<uint32_t>(i);
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, m->fd.get(), &ev);
      members_.push_back(std::move(m));
    }
  }

  size_t size() const { return members_.size(); }
  Member& operator[](size_t i) { return *members_[i]; }

  // Queues `text` on member `i`.
  void Send(size_t i, const std::string& text) {
    members_[i]->out += text;
    Watch(i);
  }

  // Reads and writes until `done` holds or the deadline passes.
  template <typename Done>
  bool Run(Done done, Clock::time_point deadline) {
    epoll_event events[256];
    char buf[65536];
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      int n = ::epoll_wait(epoll_.get(), events, 256, 100);
      for (int k = 0; k < n; ++k) {
        size_t i = events[k].data.u32;
        Member& m = *members_[i];
        if (events[k].events & EPOLLOUT) {
          ssize_t sent =
              ::send(m.fd.get(), m.out.data(), m.out.size(), MSG_NOSIGNAL);
          if (sent > 0) m.out.erase(0, static_cast<size_t>(sent));
          Watch(i);
        }
        if (events[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          ssize_t got = ::recv(m.fd.get(), buf, sizeof buf, 0);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            ADD_FAILURE() << m.name << " was disconnected";
            return false;
          }
          if (got > 0) Take(m, std::string_view(buf, size_t(got)));
        }
      }
    }
    return true;
  }

 private:
  void Watch(size_t i) {
    epoll_event ev{};
    ev.events = EPOLLIN | (members_[i]->out.empty() ? 0u : unsigned{EPOLLOUT});
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, members_[i]->fd.get(), &ev);
  }

  // Sorts each whole line into joins and numbered public messages.
  void Take(Member& m, std::string_view bytes) {
    m.pending.append(bytes);
    size_t start = 0;
    for (size_t end; (end = m.pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string_view line(m.pending.data() + start, end - start);
      if (line.ends_with(" joined")) {
        if (line == members_.back()->name + " joined") m.saw_last_join = true;
        continue;
      }
      // "NAME: m SENDER N"
      int sender = -1, n = -1;
      size_t colon = line.find(": m ");
      if (colon != std::string_view::npos &&
          std::sscanf(std::string(line.substr(colon + 4)).c_str(), "%d %d",
                      &sender, &n) == 2 &&
          sender >= 0 && sender < int(size()) && n >= 0 && n < kMessagesEach &&
          line.substr(0, colon) == members_[size_t(sender)]->name &&
          &m != members_[size_t(sender)].get()) {
        size_t key = size_t(sender) * kMessagesEach + size_t(n);
        if (!m.seen[key]) {
          m.seen[key] = true;
          ++m.messages;
          continue;
        }
      }
      if (++m.errors == 1) {
        ADD_FAILURE() << m.name << " got \"" << Escape(line) << "\"";
      }
    }
    m.pending.erase(0, start);
  }

  UniqueFd epoll_;
  std::vector<std::unique_ptr<Member>> members_;
};

TEST(Load, EveryMessageReachesEveryOtherConnection) {
  ASSERT_NO_FATAL_FAILURE(AllowEveryConnection());
  // Every connection comes from one address here.
  ServerProcess server("127.0.0.1",
                       {"-max-per-ip", "100000", "-max-per-ip-10min", "0",
                        "-flood-per-ip", "0"});
  ASSERT_TRUE(server.started());
  long before = ProcStatusKiB(server.pid(), "VmRSS");
  auto deadline = Clock::now() + std::chrono::seconds(20);

  Crowd crowd(server.port());
  ASSERT_EQ(crowd.size(), size_t{kConnections});
  // Everybody is in the room once everybody has heard the last one come.
  ASSERT_TRUE(crowd.Run(
      [&] {
        for (size_t i = 0; i < crowd.size(); ++i) {
          if (!crowd[i].saw_last_join) return false;
        }
        return true;
      },
      deadline))
      << "not everybody joined in time";

  for (size_t i = 0; i < crowd.size(); ++i) {
    std::string text;
    for (int n = 0; n < kMessagesEach; ++n) {
      text += "m " + std::to_string(i) + " " + std::to_string(n) + "\n";
    }
    crowd.Send(i, text);
  }
  const int expected = (kConnections - 1) * kMessagesEach;
  bool all = crowd.Run(
      [&] {
        for (size_t i = 0; i < crowd.size(); ++i) {
          if (crowd[i].messages < expected) return false;
        }
        return true;
      },
      deadline);
  int short_of = 0, errors = 0;
  for (size_t i = 0; i < crowd.size(); ++i) {
    short_of += expected - crowd[i].messages;
    errors += crowd[i].errors;
  }
  EXPECT_TRUE(all) << short_of << " deliveries missing at the deadline";
  EXPECT_EQ(short_of, 0);
  EXPECT_EQ(errors, 0);
  ExpectBoundedMemory(server.pid(), before);
}

TEST(Load, ClientThatStopsReadingIsDisconnected) {
  // The flooder goes as fast as the server takes it: no flood control.
  ServerProcess server("127.0.0.1", {"-flood-rate", "0"});
  ASSERT_TRUE(server.started());
  long before = ProcStatusKiB(server.pid(), "VmRSS");

  // A small receive window, so that the server's bound is reached soon.
  TestPeer flooder(server.port());
  UniqueFd slow(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int window = 4096;
  ::setsockopt(slow.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      ::connect(slow.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr),
      0);
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  ::getsockname(slow.get(), reinterpret_cast<sockaddr*>(&local), &len);
  std::string slow_name =
      "127.0.0.1:" +
      std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port));
  ASSERT_TRUE(flooder.WaitFor(slow_name + " joined\n"));

  // At most 32 MiB: far more than the server's bound plus what the
  // kernel buffers on the way.
  const std::string line(60000, 'f');
  bool dropped = false;
  for (int i = 0; i < 560 && !dropped; ++i) {
    ASSERT_TRUE(flooder.Send(line + "\n"));
    if (i % 16 == 15) dropped = flooder.WaitFor(slow_name + " left\n", 0, 1ms);
  }
  EXPECT_TRUE(flooder.WaitFor(slow_name + " left\n"))
      << "the reader that never reads is still there";

  // The server is still there for the others.
  size_t from = flooder.received().size();
  ASSERT_TRUE(flooder.Send("who\n"));
  EXPECT_TRUE(
      flooder.WaitFor("online users:\n" + flooder.address() + "\n", from));
  ExpectBoundedMemory(server.pid(), before);
}

}  // namespace
