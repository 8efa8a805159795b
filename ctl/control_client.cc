/*
 * Sends one command line to the server's UNIX control socket and reads the answer back.
 * CommandLineOf joins the words into a line that is sure to be a single line; AskServer connects,
 * writes it and collects row lines until a line of another kind ends the answer. The returned
 * Status covers the exchange itself, while the server's own verdict goes into the ServerAnswer.
 */
#include "ctl/control_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "server/control/control_answer.h"

namespace {

using Clock = std::chrono::steady_clock;

// ENOENT means there is no socket file at the path, ECONNREFUSED that the file is there but nobody
// listens on it; both suggest the server is not running.
Status ConnectError(const std::string& path, int errnum) {
  std::string text =
      "cannot connect to the control socket " + path + ": " + ErrnoText(errnum);
  if (errnum == ENOENT || errnum == ECONNREFUSED) {
    text += " (is chat-server running with -control " + path + "?)";
  } else if (errnum == EACCES) {
    text += " (only root and the server's own user may use it)";
  }
  return Status::Error(text);
}

// On -1, errno is still the one connect set, which the caller passes to ConnectError.
int ConnectRetrying(int fd, const sockaddr_un& address) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0) {
      return 0;
    }
    // A connect interrupted goes on in the background; a UNIX socket's
    // is done at once, so trying again tells how it went.
    if (errno != EINTR) return -1;
  }
}

}  // namespace

Status CommandLineOf(const std::vector<std::string_view>& words,
                     std::string* line) {
  if (words.empty()) return Status::Error("no command given");
  line->clear();
  for (std::string_view word : words) {
    // The explicit length 3 is needed: built from the bare literal, the view would stop at the NUL
    // and not search for it.
    if (word.find_first_of(std::string_view("\n\r\0", 3)) !=
        std::string_view::npos) {
      return Status::Error(
          "a line feed, carriage return or NUL cannot be part of a command");
    }
    if (!line->empty()) *line += ' ';
    *line += word;
  }
  return Status();
}

Status AskServer(const std::string& path, const std::string& line,
                 std::chrono::seconds timeout, ServerAnswer* answer) {
  // Fixed once, so every poll below shares one deadline; an answer trickling in cannot restart the
  // timeout.
  auto until = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Refusing a path as long as sun_path leaves room for the terminating NUL copied below.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Status::Error("control socket path empty or too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Status::Error(SyscallErrorText("socket", errno));
  if (ConnectRetrying(fd.get(), address) != 0) {
    return ConnectError(path, errno);
  }
  // A server that turns us away answers before it reads: its answer is
  // still read after a failed write.
  bool sent = WriteAll(fd.get(), line + "\n");
  // Saved at once because later calls may overwrite errno; it is used only if the write failed and
  // no full answer came.
  int send_error = errno;

  std::string received;
  size_t start = 0;  // of the first line not yet looked at
  for (;;) {
    // Looks at complete lines only; an unfinished one waits at `start` for more bytes. If
    // "r1\nr2\nok\n" holds two rows and a closing line, `start` goes 0, 3, 6 and the rows are the
    // first 6 bytes, line feeds included.
    for (size_t nl; (nl = received.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      std::string_view text(received.data() + start, nl - start);
      AnswerLine kind = KindOfAnswerLine(text);
      if (kind == AnswerLine::kRow) continue;
      answer->ok = kind == AnswerLine::kOk;
      answer->rows = received.substr(0, start);
      // "error: no such user" is stored as "no such user"; a closing line without that prefix is
      // stored whole.
      if (!answer->ok) {
        answer->error =
            std::string(text.substr(text.starts_with("error: ") ? 7 : 0));
      }
      // Success even when the server refused the command, so callers must check answer->ok as
      // well.
      return Status();
    }
    pollfd p{fd.get(), POLLIN, 0};
    int ready = PollUntil(&p, 1, until);
    if (ready < 0) return Status::Error(SyscallErrorText("poll", errno));
    if (ready == 0) {
      return Status::Error("no answer from the server within " +
                           std::to_string(timeout.count()) + " s");
    }
    char buffer[8192];
    ssize_t n = ReadSome(fd.get(), buffer, sizeof buffer);
    if (n < 0) return Status::Error(SyscallErrorText("read", errno));
    if (n == 0) {
      // A failed write explains the missing answer better than the closed connection does, so it
      // is reported first.
      if (!sent) return Status::Error(SyscallErrorText("write", send_error));
      return Status::Error(
          "the server closed the connection before its answer ended");
    }
    received.append(buffer, static_cast<size_t>(n));
  }
}
