// chat-server-ctl: sends one command to a running chat-server through its
// control socket and prints the answer: its rows on standard output, an
// error on standard error. Status 0: done; 1: the server refused the
// command, or could not be reached; 2: a command line refused here.

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fd_io.h"
#include "base/flags.h"
#include "ctl/control_client.h"

namespace {

int Fail(int status, const std::string& text) {
  WriteAll(2, "chat-server-ctl: " + text + "\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  FlagSet flags;
  std::string control;
  flags.String(&control, "control", kDefaultControlPath,
               "the server's control socket");
  int64_t timeout = 10;
  flags.Int(&timeout, "timeout", timeout,
            "seconds to wait for the whole answer");
  bool version;
  flags.Bool(&version, "version", "print the program's name and version");
  const int rest = flags.ParseOrExit(argc, argv);
  if (version) {
    WriteAll(1, "chat-server-ctl " CHAT_VERSION "\n");
    return 0;
  }
  if (timeout < 1) return Fail(2, "-timeout must be at least 1");
  std::vector<std::string_view> words(argv + rest, argv + argc);
  std::string line;
  if (Status s = CommandLineOf(words, &line); !s.ok()) {
    return Fail(2, s.message() +
                       " (usage: chat-server-ctl [-control PATH] "
                       "COMMAND [ARGUMENT...]; -h lists options)");
  }
  // A server that turns us away may close before the command is out; its
  // answer is read all the same.
  ::signal(SIGPIPE, SIG_IGN);
  ServerAnswer answer;
  if (Status s =
          AskServer(control, line, std::chrono::seconds(timeout), &answer);
      !s.ok()) {
    return Fail(1, s.message());
  }
  if (!WriteAll(1, answer.rows)) return Fail(1, "cannot write the answer");
  return answer.ok ? 0 : Fail(1, answer.error);
}
