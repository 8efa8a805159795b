/*
 * Serves operators over a UNIX socket: Open makes the listener, Accept admits connections and
 * gives out their ids, OnReady hands over a command line once it is whole, and Answer sends the
 * reply under the same id. The open connections live in `exchanges_`, which Expire also asks for
 * those past their deadline. Refusals and errors are sent in the format of an answer, so a client
 * needs one reader for all.
 */
#include "server/control/control_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "server/loop/socket_io.h"

namespace {

// A command line ends at its line feed.
size_t LineEnd(std::string_view received) {
  size_t nl = received.find('\n');
  return nl == std::string_view::npos ? 0 : nl + 1;
}

std::string ErrorLine(std::string_view text) {
  return FormatAnswer({{}, Status::Error(std::string(text))});
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // The path needs room for its null, so one that fills sun_path exactly is refused.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

UniqueFd UnixSocket() {
  return UniqueFd(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// Whether a server listens at `path` now. A non-blocking connect to a
// UNIX socket answers at once: made, refused, or a full backlog (EAGAIN),
// which a blocking one would wait out.
bool SomebodyListens(const sockaddr_un& address) {
  UniqueFd probe(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  for (;;) {
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0) {
      return true;
    }
    // An interrupted connect is tried again. A refusal means that the socket file is a leftover,
    // which Open may replace.
    if (errno != EINTR) return errno == EAGAIN;  // a full backlog: alive
  }
}

}  // namespace

Status ControlSocket::Open(const std::string& path,
                           std::unique_ptr<ControlSocket>* socket) {
  std::string where = "control socket " + path + ": ";
  // The socket is bound and made to listen under this name and then renamed over the real one, so
  // a client that finds the new socket can connect at once.
  std::string temporary = path + ".new";
  sockaddr_un address, temporary_address;
  if (!FillAddress(path, &address) ||
      !FillAddress(temporary, &temporary_address)) {
    return Status::Error(where + "the path is empty or too long (at most " +
                         std::to_string(sizeof address.sun_path - 5) +
                         " bytes)");
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the path is refused even if it leads to a
  // socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return Status::Error(where + "a file that is not a socket is there");
    }
    if (SomebodyListens(address)) {
      return Status::Error(where + "another server listens there");
    }
  }
  UniqueFd listener = UnixSocket();
  if (!listener.valid()) {
    return Status::Error(where + SyscallErrorText("socket", errno));
  }
  // A temporary name left by a crash is ours to replace.
  ::unlink(temporary.c_str());
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&temporary_address),
             sizeof temporary_address) != 0) {
    return Status::Error(where + SyscallErrorText("bind", errno));
  }
  // The mode bind gives follows the umask; it is set before the socket
  // takes its real name, and connections are checked anyway.
  if (::chmod(temporary.c_str(), 0600) != 0 ||
      ::listen(listener.get(), 16) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0 ||
      ::lstat(path.c_str(), &st) != 0) {
    // Kept before unlink, which may set errno itself.
    int saved = errno;
    ::unlink(temporary.c_str());
    return Status::Error(where + ErrnoText(saved));
  }
  // The inode was read after the rename and lets the destructor tell this socket's file from a
  // successor's.
  socket->reset(new ControlSocket(std::move(listener), path, st.st_ino));
  return Status();
}

ControlSocket::ControlSocket(UniqueFd listener, std::string path, ino_t inode)
    : listener_(std::move(listener)),
      path_(std::move(path)),
      inode_(inode),
      exchanges_({kMaxLine, kMaxOpen, kDeadline, LineEnd}) {}

ControlSocket::~ControlSocket() {
  // A newer server may have taken the path since.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

std::vector<ControlSocket::Id> ControlSocket::Accept(Clock::time_point now) {
  std::vector<Id> admitted;
  // Goes on until no connection is waiting, as one wake-up may stand for several.
  for (;;) {
    sockaddr_storage peer;
    socklen_t len;
    UniqueFd connection(AcceptConnection(listener_.get(), &peer, &len));
    if (!connection.valid()) break;  // drained, or out of descriptors
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A failed lookup has to refuse at once: the zeroed credentials would read as uid 0, which is
    // root.
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0 ||
        !MayControl(credentials.uid, ::geteuid())) {
      ExchangeSet::Refuse(
          std::move(connection),
          ErrorLine("permission denied: only root and the server's own "
                    "user may use the control socket"));
      continue;
    }
    // Asked after the permission check, so other users are told that they are denied, even when
    // all places are taken.
    if (exchanges_.full()) {
      ExchangeSet::Refuse(std::move(connection),
                          ErrorLine("busy: " + std::to_string(kMaxOpen) +
                                    " control connections are open already"));
      continue;
    }
    admitted.push_back(exchanges_.Add(std::move(connection), now));
  }
  return admitted;
}

ControlSocket::Event ControlSocket::OnReady(Id id) {
  Event event;
  ExchangeSet::Step step = exchanges_.OnReady(id);
  switch (step.kind) {
    case ExchangeSet::Step::kNothing:
      break;
    case ExchangeSet::Step::kRequest:
      event.kind = Event::kCommand;
      event.line = std::move(step.request);
      // LineEnd counted the line feed in, so there is a last character to drop. A carriage return
      // before it stays, for ParseControlCommand to remove.
      event.line.pop_back();  // the line feed
      break;
    case ExchangeSet::Step::kTooLong:
      // A true result is passed on as kClosed, so that the caller learns that this id is finished.
      if (exchanges_.Answer(
              id, ErrorLine("command line too long (at most " +
                            std::to_string(kMaxLine - 1) + " bytes)"))) {
        event.kind = Event::kClosed;
      }
      break;
    case ExchangeSet::Step::kClosed:
      event.kind = Event::kClosed;
      break;
  }
  return event;
}

// The result means what it does in OnReady: true when the connection is closed.
bool ControlSocket::Answer(Id id, const ControlAnswer& answer) {
  return exchanges_.Answer(id, FormatAnswer(answer));
}

// The text is for clients that connected but sent no line feed in time.
std::vector<ControlSocket::Id> ControlSocket::Expire(Clock::time_point now) {
  return exchanges_.Expire(
      now, ErrorLine("no whole command line within " +
                     std::to_string(kDeadline.count()) + " seconds"));
}
