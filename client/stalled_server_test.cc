// A server that stops reading, at the input line: a long paste queues up
// in the client instead of freezing the terminal, what the client holds
// stays within about twice the paste, and the user can still type, edit
// and leave.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/client_session.h"
#include "testsupport/deadline.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;

// A listener that takes connections (the system does, in its backlog)
// and never reads from them, with a small window: what the client sends
// piles up in the client, not in the kernel.
class DeafServer {
 public:
  DeafServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int small = 4096;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_.get(), 4) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) !=
            0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

TEST(StalledServer, APasteQueuesUpAndTheLineStaysAlive) {
  const std::string tmux_binary = Tmux::Find();
  if (tmux_binary.empty()) GTEST_SKIP() << "tmux is not installed";
  DeafServer server;
  ASSERT_NE(server.port(), 0);
  char dir[] = "/tmp/chat-stalled-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string paste_file = std::string(dir) + "/paste";

  // 8 MiB of lines of 1 KiB, one word each; the last line leaves public
  // chat, so that the menu shows once all has been read.
  constexpr int kLines = 8192;
  std::string paste;
  for (int i = 0; i < kLines; ++i) {
    std::string line = "line-" + std::to_string(i) + "-";
    line.resize(1023, 'x');
    paste += line + "\n";
  }
  paste += "exit\n";
  std::ofstream(paste_file) << paste;

  Tmux tmux(tmux_binary);
  tmux.Start("sh -c '\"$0\" -port " + std::to_string(server.port()) +
                 "; echo \"[client ended $?]\"; exec sleep 600' '" +
                 ClientBinary() + "'",
             80, 24);
  ASSERT_TRUE(tmux.WaitForScreen("0.退出")) << tmux.Screen();
  pid_t client = tmux.ChildPid();
  ASSERT_GT(client, 0);
  tmux.Type("1");
  ASSERT_TRUE(tmux.WaitForScreen("exit退出.")) << tmux.Screen();
  const auto started = std::chrono::steady_clock::now();
  const long before_kib = ProcStatusKiB(client, "VmHWM");

  tmux.Run({"load-buffer", "-b", "paste", paste_file});
  tmux.Run({"paste-buffer", "-p", "-b", "paste", "-t", "chat"});
  // Taken in whole and drawn, while the server reads nothing: the lines
  // wait, and the mark counts them.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> rows = tmux.Rows();
    int cursor = tmux.CursorRow();
    taken = cursor >= 1 && cursor < static_cast<int>(rows.size()) &&
            rows[cursor - 1] == "0.退出" &&
            rows[cursor].find(" queued]") != std::string::npos;
    if (!taken) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(taken) << tmux.Screen();
  const long after_kib = ProcStatusKiB(client, "VmHWM");

  // Keys are echoed and edited meanwhile.
  tmux.TypeText("abc");
  tmux.Press({"BSpace"});
  deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string row;
  while (std::chrono::steady_clock::now() < deadline) {
    row = tmux.CursorRowText();
    if (row.size() > 2 && row.compare(row.size() - 3, 3, " ab") == 0 &&
        row.front() == '[') {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(row.substr(row.find(']')), "] ab") << tmux.Screen();

#if !defined(CHAT_SANITIZED)
  // What the client holds for the server: less than twice the paste
  // (the queue, the lines kept for Up, a line on its way through the
  // prompts), where it once held twelve times as much. Sanitizers keep freed
  // memory and shadows of their own, so the figure means nothing under them.
  ASSERT_GT(before_kib, 0);
  const long grew_kib = after_kib - before_kib;
  const long paste_kib = static_cast<long>(paste.size() / 1024);
  EXPECT_LE(grew_kib, 2 * paste_kib)
      << "grew " << grew_kib << " KiB for a paste of " << paste_kib << " KiB";
  std::cout << "[ figure ] resident set grew " << grew_kib
            << " KiB for a paste of " << paste_kib << " KiB, taken in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms\n";
#else
  (void)before_kib, (void)started;
  (void)after_kib;
#endif

  // And the user leaves, with the server still not reading.
  tmux.Press({"C-u"});
  tmux.Type("0");
  EXPECT_TRUE(tmux.WaitForScreen("[client ended 0]")) << tmux.Screen();
  std::filesystem::remove_all(dir);
}

}  // namespace
