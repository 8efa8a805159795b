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
#include "server/loop/socket_io.h"
#include "server/rules/replies.h"

namespace {

// Accepts per wake-up: enough for a burst, few enough that the clients
// already connected are served in between.
constexpr int kAcceptBatch = 64;
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr auto kRefusalLogEvery = std::chrono::seconds(1);

// Whether descriptor `fd` eats into the reserve. Descriptors are handed
// out lowest first, so its number tells how many are open; the limit is
// read anew, since it can be changed while the server runs.
bool InReserve(int fd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  return limit.rlim_cur != RLIM_INFINITY &&
         static_cast<rlim_t>(fd) + Acceptor::kReserve >= limit.rlim_cur;
}

UniqueFd OpenSpare() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

Status Acceptor::Start(Poller* poller, const std::string& ip, int64_t port,
                       Admit admit) {
  admit_ = std::move(admit);
  spare_ = OpenSpare();
  Status s = Listen(ip, port, &listener_, &address_);
  if (!s.ok()) return s;
  return poller->Add(
      listener_.get(), EPOLLIN, [this](uint32_t) { AcceptAll(); }, &channel_);
}

void Acceptor::AcceptAll() {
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
        admit_(UniqueFd(fd), address);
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
      channel_.Watch(0);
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
  if (count_refusal_) count_refusal_(why);
  // One try: a newcomer that cannot take one line at once is not waited for.
  if (!silent_) {
    SendNow(fd.get(), line.data(), line.size());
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
  channel_.Watch(EPOLLIN);
  paused_ = false;
}
