#include "server/loop/acceptor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "base/fd_io.h"
#include "base/socket_address.h"
#include "server/loop/listener.h"
#include "server/loop/log.h"
#include "server/rules/replies.h"
#include "server/loop/socket_io.h"

namespace {

// Accepts per wake-up: enough for a burst, few enough that the clients
// already connected are served in between.
constexpr int kAcceptBatch = 64;
constexpr auto kPause = std::chrono::milliseconds(100);
// Descriptors never given to clients: the Redis links, the log, the
// spare and whatever the libraries open keep working at the limit.
constexpr rlim_t kReserve = 16;
constexpr auto kRefusalLogEvery = std::chrono::seconds(1);

// Whether descriptor `fd` eats into the reserve. Descriptors are handed
// out lowest first, so its number tells how many are open; the limit is
// read anew, since it can be changed while the server runs.
bool InReserve(int fd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  return limit.rlim_cur != RLIM_INFINITY &&
         static_cast<rlim_t>(fd) + kReserve >= limit.rlim_cur;
}

UniqueFd OpenSpare() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

Status Acceptor::Start(int epoll_fd, uint64_t tag, const std::string& ip,
                       int64_t port) {
  epoll_fd_ = epoll_fd;
  tag_ = tag;
  spare_ = OpenSpare();
  Status s = Listen(ip, port, &listener_, &address_);
  if (!s.ok()) return s;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = tag_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listener_.get(), &ev) != 0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }
  return Status();
}

void Acceptor::AcceptAll(const Admit& admit) {
  for (int i = 0; i < kAcceptBatch && listener_.valid(); ++i) {
    sockaddr_storage addr{};
    socklen_t len;
    int fd = AcceptConnection(listener_.get(), &addr, &len);
    if (fd >= 0) {
      std::string address =
          SocketAddressText(reinterpret_cast<sockaddr*>(&addr), len);
      Admission::Verdict verdict =
          InReserve(fd) ? Admission::kServerFull : admission_.Admit(address);
      if (verdict == Admission::kAdmit) {
        admit(UniqueFd(fd), address);
      } else {
        Refuse(UniqueFd(fd), address, verdict);
      }
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    // The peer gave up before we took it: nothing to do.
    if (err == ECONNABORTED || err == EPROTO || err == EPERM) continue;
    if ((err == EMFILE || err == ENFILE) && ShedOne()) continue;
    // Out of descriptors or memory: the connection stays queued, so
    // trying again at once would spin. Wait a little instead.
    Log("accept: " + ErrnoText(err) + "; pausing new connections");
    if (!paused_) {
      Watch(0);
      paused_ = true;
      resume_at_ = Clock::now() + kPause;
    }
    return;
  }
}

bool Acceptor::ShedOne() {
  if (!spare_.valid()) return false;
  spare_.Reset();
  sockaddr_storage addr{};
  socklen_t len;
  UniqueFd shed(AcceptConnection(listener_.get(), &addr, &len));
  if (shed.valid()) {
    Log("refuse " + SocketAddressText(reinterpret_cast<sockaddr*>(&addr), len) +
        ": too many open files");
  }
  shed.Reset();
  spare_ = OpenSpare();
  return true;
}

void Acceptor::Refuse(UniqueFd fd, const std::string& address,
                      Admission::Verdict why) {
  std::string line = why == Admission::kServerFull ? reply::ServerFull()
                     : why == Admission::kTooOften
                         ? reply::TooOftenFromAddress()
                         : reply::TooManyFromAddress();
  // One try: a newcomer that cannot take one line at once is not waited for.
  if (!silent_) {
    ::send(fd.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  Clock::time_point now = Clock::now();
  if (now - last_refusal_log_ < kRefusalLogEvery) {
    ++refusals_unlogged_;
    return;
  }
  std::string more = refusals_unlogged_ == 0
                         ? ""
                         : " (and " + std::to_string(refusals_unlogged_) +
                               " more refused since the last report)";
  line.pop_back();
  Log("refuse " + address + ": " + line + more);
  last_refusal_log_ = now;
  refusals_unlogged_ = 0;
}

std::optional<Acceptor::Clock::time_point> Acceptor::ResumeAt() const {
  if (!paused_) return std::nullopt;
  return resume_at_;
}

void Acceptor::Expire(Clock::time_point now) {
  if (!paused_ || now < resume_at_) return;
  Watch(EPOLLIN);
  paused_ = false;
}

void Acceptor::Watch(uint32_t events) {
  if (!listener_.valid()) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listener_.get(), &ev);
}
