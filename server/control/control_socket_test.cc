// The control socket with real UNIX sockets in a folder of the test's own:
// commands in, answers out, and everything that must not hold it up.

#include "server/control/control_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "gtest/gtest.h"
#include "harness/temp_dir.h"
#include "testsupport/loop_driver.h"

namespace {

using Clock = ControlSocket::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

UniqueFd Connect(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                sizeof address) != 0) {
    return UniqueFd();
  }
  return fd;
}

// The server's side as the loop would drive it, collecting commands.
class Driver {
 public:
  explicit Driver(ControlSocket* socket) : socket_(socket), loop_(socket) {}

  // Runs for up to `limit`, until a command arrives; returns it with its
  // id, or an id of 0.
  std::pair<ControlSocket::Id, std::string> NextCommand(
      milliseconds limit = milliseconds(3000)) {
    std::pair<ControlSocket::Id, std::string> command{0, ""};
    loop_.Run(limit, [&](ControlSocket::Id id) {
      ControlSocket::Event event = socket_->OnReady(id);
      if (event.kind == ControlSocket::Event::kClosed) loop_.Forget(id);
      if (event.kind != ControlSocket::Event::kCommand) return false;
      command = {id, event.line};
      return true;
    });
    return command;
  }

  void Forget(ControlSocket::Id id) { loop_.Forget(id); }
  size_t open() const { return loop_.open(); }

 private:
  ControlSocket* socket_;
  LoopDriver<ControlSocket> loop_;
};

// What the peer reads until the server closes, within a few seconds.
std::string ReadAll(int fd) {
  std::string got;
  auto until = Clock::now() + seconds(5);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (PollUntil(&p, 1, until) <= 0) return got + "<no end>";
    char buffer[4096];
    ssize_t n = ReadSome(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Make("chat-control").ok());
    path_ = dir_.path() + "/control";
    Status s = ControlSocket::Open(path_, &socket_);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<ControlSocket> socket_;
};

TEST_F(ControlSocketTest, CommandAndAnswer) {
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Driver driver(socket_.get());
  UniqueFd client = Connect(path_);
  ASSERT_TRUE(client.valid());
  // The line comes in pieces, and with a carriage return left to the
  // command's parser.
  ASSERT_TRUE(WriteAll(client.get(), "sta"));
  auto [none, nothing] = driver.NextCommand(milliseconds(200));
  EXPECT_EQ(none, 0u);
  ASSERT_TRUE(WriteAll(client.get(), "ts\r\n"));
  auto [id, line] = driver.NextCommand();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(line, "stats\r");
  ControlAnswer answer{{{"stat", {"chat_users", "2"}}}, Status()};
  EXPECT_TRUE(socket_->Answer(id, answer));
  EXPECT_EQ(ReadAll(client.get()), "stat\tchat_users\t2\nok\n");
}

TEST_F(ControlSocketTest, ModeHoldsUnderAnyUmask) {
  socket_.reset();
  mode_t old = ::umask(0);
  Status s = ControlSocket::Open(path_, &socket_);
  ::umask(old);
  ASSERT_TRUE(s.ok()) << s.message();
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ControlSocketTest, LongLineRefused) {
  Driver driver(socket_.get());
  UniqueFd client = Connect(path_);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(
      WriteAll(client.get(), std::string(ControlSocket::kMaxLine, 'x')));
  auto [id, line] = driver.NextCommand(milliseconds(300));
  EXPECT_EQ(id, 0u) << line;
  EXPECT_EQ(ReadAll(client.get()),
            "error: command line too long (at most 4095 bytes)\n");
}

TEST_F(ControlSocketTest, HalfLineCannotHoldOn) {
  Driver driver(socket_.get());
  UniqueFd slow = Connect(path_);
  ASSERT_TRUE(WriteAll(slow.get(), "kick car"));
  driver.NextCommand(milliseconds(200));
  ASSERT_EQ(driver.open(), 1u);
  auto deadline = socket_->NextDeadline();
  ASSERT_TRUE(deadline);
  EXPECT_TRUE(socket_->Expire(*deadline - milliseconds(1)).empty());
  auto gone = socket_->Expire(*deadline);
  ASSERT_EQ(gone.size(), 1u);
  driver.Forget(gone[0]);
  EXPECT_FALSE(socket_->NextDeadline());
  EXPECT_EQ(ReadAll(slow.get()),
            "error: no whole command line within 5 seconds\n");
}

TEST_F(ControlSocketTest, FewAtOnceAndOthersStillServed) {
  Driver driver(socket_.get());
  std::vector<UniqueFd> idle;
  for (size_t i = 0; i < ControlSocket::kMaxOpen; ++i) {
    idle.push_back(Connect(path_));
  }
  driver.NextCommand(milliseconds(200));
  ASSERT_EQ(driver.open(), ControlSocket::kMaxOpen);
  UniqueFd extra = Connect(path_);
  driver.NextCommand(milliseconds(200));
  EXPECT_EQ(ReadAll(extra.get()),
            "error: busy: 4 control connections are open already\n");
  // One that leaves makes room; its place is taken by a working command.
  idle.pop_back();
  driver.NextCommand(milliseconds(200));
  EXPECT_EQ(driver.open(), ControlSocket::kMaxOpen - 1);
  UniqueFd next = Connect(path_);
  ASSERT_TRUE(WriteAll(next.get(), "bans\n"));
  auto [id, line] = driver.NextCommand();
  EXPECT_EQ(line, "bans");
  socket_->Answer(id, ControlAnswer{});
  EXPECT_EQ(ReadAll(next.get()), "ok\n");
}

TEST_F(ControlSocketTest, BytesAfterTheLineDoNotResetTheAnswer) {
  Driver driver(socket_.get());
  UniqueFd client = Connect(path_);
  ASSERT_TRUE(WriteAll(client.get(), "stats\n\x01\x02garbage\xff\n more"));
  auto [id, line] = driver.NextCommand();
  EXPECT_EQ(line, "stats");
  socket_->Answer(id, ControlAnswer{{}, Status::Error("no")});
  EXPECT_EQ(ReadAll(client.get()), "error: no\n");
}

TEST_F(ControlSocketTest, WhereTheSocketGoes) {
  // A live server's socket is not taken over.
  std::unique_ptr<ControlSocket> second;
  Status s = ControlSocket::Open(path_, &second);
  EXPECT_EQ(s.ok() ? "ok" : s.message(),
            "control socket " + path_ + ": another server listens there");
  // The file goes with the socket; a socket left by a dead server is
  // replaced.
  socket_.reset();
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
  {
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address),
                     sizeof address),
              0);
  }
  s = ControlSocket::Open(path_, &socket_);
  ASSERT_TRUE(s.ok()) << s.message();
  // Nothing else is overwritten.
  std::string file = dir_.path() + "/file";
  UniqueFd(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  s = ControlSocket::Open(file, &second);
  EXPECT_EQ(
      s.ok() ? "ok" : s.message(),
      "control socket " + file + ": a file that is not a socket is there");
  std::string long_path = dir_.path() + "/" + std::string(120, 'p');
  s = ControlSocket::Open(long_path, &second);
  EXPECT_EQ(s.ok() ? "ok" : s.message(),
            "control socket " + long_path +
                ": the path is empty or too long (at most 103 bytes)");
}

TEST(ControlSocketRule, MayControl) {
  EXPECT_TRUE(ControlSocket::MayControl(0, 1000));
  EXPECT_TRUE(ControlSocket::MayControl(1000, 1000));
  EXPECT_FALSE(ControlSocket::MayControl(65534, 1000));
  EXPECT_TRUE(ControlSocket::MayControl(0, 0));
  EXPECT_FALSE(ControlSocket::MayControl(1000, 0));
}

// What a process running as nobody gets from the control socket: "refused"
// when it cannot connect, else what it read. Written to `out`.
void TryAsNobody(const std::string& path, int out) {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
  // The server may close before the command is out: read what it said.
  ::signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    WriteAll(out, errno == EACCES ? "refused" : "connect failed");
    _exit(0);
  }
  WriteAll(fd, "stats\n");
  char buffer[512];
  ssize_t n;
  while ((n = ReadSome(fd, buffer, sizeof buffer)) > 0) {
    WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)));
  }
  _exit(0);
}

TEST_F(ControlSocketTest, OtherUsersKeptOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as nobody";
  // The test's folder is private; nobody must reach the socket in it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  for (mode_t mode : {0600, 0666}) {
    SCOPED_TRACE("socket mode " + std::to_string(mode));
    // 0666: as if the mode were loosened; the credentials still say no.
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd from_child(pipe_fds[0]), to_parent(pipe_fds[1]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) TryAsNobody(path_, to_parent.get());
    to_parent.Reset();
    Driver driver(socket_.get());
    // Served until the child is done with it.
    auto until = Clock::now() + seconds(5);
    pollfd done{from_child.get(), POLLIN, 0};
    while (Clock::now() < until && PollUntil(&done, 1, Clock::now()) == 0) {
      auto [id, line] = driver.NextCommand(milliseconds(50));
      EXPECT_EQ(id, 0u) << "a command from nobody came through: " << line;
    }
    std::string got = ReadAll(from_child.get());
    if (got.ends_with("<no end>")) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, mode == 0600 ? std::string("refused")
                                : "error: permission denied: only root and "
                                  "the server's own user may use the control "
                                  "socket\n");
  }
}

}  // namespace
