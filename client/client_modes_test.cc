// The client's menu, modes and receiver in this process, against a fake
// connection and a recorded output: every prompt, request and error line
// exactly, without a server or a child process. client_test.cc runs the
// real program through the same paths.

#include <errno.h>

#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/status.h"
#include "client/byte_source.h"
#include "client/client.h"
#include "client/connection.h"
#include "client/output.h"
#include "gtest/gtest.h"
#include "testsupport/client_session.h"
#include "testsupport/escape.h"

namespace {

using namespace text;

constexpr char kWriteError[] =
    "write tcp 127.0.0.1:40000->127.0.0.1:8888: write: broken pipe";

// The server's end: records what the client sends, failing the writes
// whose numbers (from 0) are in `failing`; hands the receiver `incoming`
// one chunk per read, then the end of the stream, or a read error when
// `read_error` is set.
class FakeConnection final : public Connection {
 public:
  std::string wire;
  std::set<size_t> failing;
  std::vector<std::string> incoming;
  int read_error = 0;
  size_t reads = 0;

  ssize_t Read(char* buf, size_t size) override {
    size_t i = reads++;
    if (i < incoming.size()) {
      const std::string& chunk = incoming[i];
      if (chunk.size() > size) throw std::runtime_error("chunk too large");
      chunk.copy(buf, chunk.size());
      return static_cast<ssize_t>(chunk.size());
    }
    if (i > incoming.size()) throw std::runtime_error("read past the end");
    if (read_error == 0) return 0;
    errno = read_error;
    return -1;
  }

  std::string ReadErrorText(int error) const override {
    return "read tcp 127.0.0.1:40000->127.0.0.1:8888: " +
           SyscallErrorText("read", error);
  }

  Status Write(std::string_view data) override {
    if (failing.count(writes_++) != 0) return Status::Error(kWriteError);
    wire.append(data);
    return Status();
  }

 private:
  size_t writes_ = 0;
};

// The console as a test sees it. A client that prints without end (a
// mode that never leaves) fails the test instead of hanging it.
class RecordedOutput final : public Output {
 public:
  explicit RecordedOutput(bool terminal = false) : terminal_(terminal) {}

  std::string text;
  std::vector<std::string> notices;
  bool fails = false;  // every write fails, as to a closed pipe

  bool Write(std::string_view data) override {
    if (fails) return false;
    text.append(data);
    if (text.size() > (1u << 20)) throw std::runtime_error("runaway output");
    return true;
  }
  void ShowConnectionEnd(std::string_view notice) override {
    notices.emplace_back(notice);
  }
  bool IsTerminal() const override { return terminal_; }

 private:
  const bool terminal_;
};

// Typed input: the bytes of `input`, then the end of the input, or a
// failed read when `fails` is set. Read again and again at the end, it
// gives up, so that a loop that ignores the end cannot hang the test.
class ScriptSource final : public ByteSource {
 public:
  ScriptSource(std::string input, bool fails)
      : input_(std::move(input)), fails_(fails) {}

  int TakeByte(unsigned char* byte) override {
    if (at_ < input_.size()) {
      *byte = static_cast<unsigned char>(input_[at_++]);
      return 1;
    }
    if (++reads_at_end_ > 100) throw std::runtime_error("input read at end");
    if (!fails_) return 0;
    errno = EIO;
    return -1;
  }

 private:
  const std::string input_;
  const bool fails_;
  size_t at_ = 0;
  int reads_at_end_ = 0;
};

struct Row {
  std::string input;
  std::string wire;               // what the server receives
  std::string output;             // everything the client shows
  std::set<size_t> failing = {};  // writes that fail, numbered from 0
  bool input_fails = false;       // the input ends in a failed read
  bool lines = false;             // -lines: whole lines at every prompt
  std::string name = {};          // -name
};

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE("input \"" + Escape(row.input) + "\"");
    FakeConnection conn;
    conn.failing = row.failing;
    RecordedOutput output;
    ScriptSource source(row.input, row.input_fails);
    Client client(&conn, &output);
    client.ReadFrom(&source);
    if (row.lines) client.ReadWholeLines();
    client.Name = row.name;
    client.SendName();
    client.Run();
    EXPECT_EQ(Escape(conn.wire), Escape(row.wire));
    EXPECT_EQ(Escape(output.text), Escape(row.output));
    EXPECT_TRUE(output.notices.empty());
  }
}

TEST(ModesInProcess, MenuChoices) {
  const std::string M = kMenu;
  RunRows({
      {"0\n", "", M},
      {"", "", M},
      {"x\n", "", M},
      {"4\n-1\n0\n", "", M + kRange + M + kRange + M},
      {"1\nexit\n0\n", "", M + kPublic + M},
      {"2\nexit\n0\n", "who\n", M + kRecipient + M},
      {"3\nbob\n0\n", "rename|bob\n", M + kRename + M},
      // The rest of the menu's line is what the mode reads first.
      {"1 hi\nexit\n", "hi\n", M + kPublic + kPublic + M},
      // Modes one after the other, the menu between them.
      {"3\nann\n1\nhi\nexit\n2\nbob\nyo\nexit\nexit\n0\n",
       "rename|ann\nhi\nwho\nto|bob|yo\n\nwho\n",
       M + kRename + M + kPublic + kPublic + M + kRecipient + kMessage +
           kMessage + kRecipient + M},
  });
}

TEST(ModesInProcess, PublicChat) {
  const std::string M = kMenu, P = kPublic;
  RunRows({
      {"1\nhello world\nexit\n", "hello\nworld\n", M + P + P + P + M},
      {"1\n\n \nhi\nexit\n", "hi\n", M + P + P + P + P + M},
      {"1\nExit\nexit\n", "Exit\n", M + P + P + M},
      // The end of the input, or a failed read, leaves the mode for the
      // menu, which then ends.
      {"1\nhello", "hello\n", M + P + P + M},
      {"1\nhello\n", "hello\n", M + P + P + M, {}, true},
  });
}

TEST(ModesInProcess, PrivateChat) {
  const std::string M = kMenu, R = kRecipient, W = kMessage;
  RunRows({
      {"2\nbob\nhi there\nexit\nexit\n",
       "who\nto|bob|hi\n\nto|bob|there\n\nwho\n", M + R + W + W + W + R + M},
      // An empty recipient line keeps the previous one; an empty message
      // line sends nothing.
      {"2\nbob\nhi\nexit\n\n\nyo\nexit\nexit\n",
       "who\nto|bob|hi\n\nwho\nto|bob|yo\n\nwho\n",
       M + R + W + W + R + W + W + W + R + M},
      {"2\n\nhi\nexit\nexit\n", "who\nto||hi\n\nwho\n", M + R + W + W + R + M},
      // The end of the input at either prompt goes back to the menu.
      {"2\nbob\nhi\n", "who\nto|bob|hi\n\n", M + R + W + W + M},
      {"2\n", "who\n", M + R + M},
      {"2\nbob\n", "who\n", M + R + W + M, {}, true},
  });
}

TEST(ModesInProcess, Rename) {
  const std::string M = kMenu, N = kRename;
  RunRows({
      {"3\n\n0\n", "rename|\n", M + N + M},
      {"3\n 张三 \n0\n", "rename|张三\n", M + N + M},
      // At the end of the input the previous name goes out again.
      {"3\nalice\n3\n", "rename|alice\nrename|alice\n", M + N + M + N + M},
  });
}

// -lines: every prompt takes its whole line, trimmed, as one value.
TEST(ModesInProcess, WholeLines) {
  const std::string M = kMenu, P = kPublic, R = kRecipient, W = kMessage,
                    N = kRename, X = kRange;
  RunRows({
      {"1\n  hello world, how are you? \nexit\n0\n",
       "hello world, how are you?\n",
       M + P + P + M,
       {},
       false,
       true},
      // An empty line sends nothing; "exit" must stand alone to leave.
      {"1\n\n \t \nexit now\n exit \n0\n",
       "exit now\n",
       M + P + P + P + P + M,
       {},
       false,
       true},
      {"2\nbob smith\nhi there\nexit\n\nagain\nexit\nexit\n0\n",
       "who\nto|bob smith|hi there\n\nwho\nto|bob smith|again\n\nwho\n",
       M + R + W + W + R + W + W + R + M,
       {},
       false,
       true},
      {"3\nalice and bob\n0\n",
       "rename|alice and bob\n",
       M + N + M,
       {},
       false,
       true},
      // The menu wants one number from 0 to 3 and nothing else on its
      // line; anything else, an empty line too, is refused.
      {"\n1 hi\nx\n4\n08\n 0 \n",
       "",
       M + X + M + X + M + X + M + X + M + X + M,
       {},
       false,
       true},
      {" 2 \nexit\n0x0\n", "who\n", M + R + M, {}, false, true},
      // The end of the input still ends the client.
      {"9\n", "", M + X + M, {}, false, true},
      {"", "", M, {}, false, true},
  });
}

// -name: the name goes out before anything else, and the rename mode
// changes what is kept.
TEST(ModesInProcess, NameFromTheStart) {
  const std::string M = kMenu, N = kRename;
  RunRows({
      {"0\n", "rename|alice\n", M, {}, false, false, "alice"},
      {"3\n\n0\n",
       "rename|alice\nrename|alice\n",
       M + N + M,
       {},
       false,
       false,
       "alice"},
      {"3\nbob\n0\n",
       "rename|alice\nrename|bob\n",
       M + N + M,
       {},
       false,
       false,
       "alice"},
      {"0\n", "rename|ann lee\n", M, {}, false, true, "ann lee"},
  });
}

TEST(ModesInProcess, FailedWrites) {
  const std::string M = kMenu, P = kPublic, R = kRecipient, W = kMessage,
                    N = kRename;
  const std::string E = "conn Write err: " + std::string(kWriteError) + "\n";
  const std::string EN = "conn.Write err: " + std::string(kWriteError) + "\n";
  RunRows({
      // Public chat reports and goes back to the menu; the next request
      // is tried again.
      {"1\na\n1\nc\nexit\n", "c\n", M + P + E + M + P + P + M, {0}},
      {"1\na\nb\nc\n", "a\n", M + P + P + E + M, {1}},
      // Private chat: a failed who is reported and the mode goes on; a
      // failed message ends the conversation, and is not sent again at
      // the next empty message line.
      {"2\nbob\nhi\nexit\nexit\n",
       "to|bob|hi\n\nwho\n",
       M + E + R + W + W + R + M,
       {0}},
      {"2\nbob\na\nb\n\n\nexit\nexit\n",
       "who\nto|bob|a\n\nwho\nwho\n",
       M + R + W + W + E + R + W + W + R + M,
       {2}},
      // Rename has a label of its own.
      {"3\nalice\n0\n", "", M + N + EN + M, {0}},
  });
}

// The receiver: what the server sends, shown as it is on a pipe and made
// harmless at a terminal, then the end of the connection told.
TEST(ReceiverInProcess, ShowsChunksThenTheEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> incoming;
    int read_error;
    bool terminal;
    std::string shown;
    std::string notice;
  } cases[] = {
      {"pipe, closed",
       {"hello\n", "\x1b]0;ti", "tle\a\n"},
       0,
       false,
       "hello\n\x1b]0;title\a\n",
       "connection closed by the server"},
      {"pipe, reset",
       {"hi\n"},
       ECONNRESET,
       false,
       "hi\n",
       "connection lost: read tcp 127.0.0.1:40000->127.0.0.1:8888: read: "
       "connection reset by peer"},
      {"pipe, nothing", {}, 0, false, "", "connection closed by the server"},
      // A sequence cut between reads is judged whole; one the stream
      // cuts off is shown as it stands.
      {"terminal, closed",
       {"hello\n", "\x1b]0;ti", "tle\a\n", "\x1b[31"},
       0,
       true,
       "hello\n^[]0;title^G\n^[[31",
       "connection closed by the server"},
      {"terminal, reset",
       {"a\x1b[2J", "\x1b"},
       ECONNRESET,
       true,
       "a^[[2J^[",
       "connection lost: read tcp 127.0.0.1:40000->127.0.0.1:8888: read: "
       "connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection conn;
    conn.incoming = c.incoming;
    conn.read_error = c.read_error;
    RecordedOutput output(c.terminal);
    Client client(&conn, &output);
    client.DealResponse();
    EXPECT_EQ(Escape(output.text), Escape(c.shown));
    EXPECT_EQ(output.notices, std::vector<std::string>{c.notice});
    EXPECT_EQ(conn.wire, "");
  }
}

// Output that cannot be written ends the receiver at once, quietly.
TEST(ReceiverInProcess, StopsWhenTheOutputFails) {
  FakeConnection conn;
  conn.incoming = {"one\n", "two\n"};
  RecordedOutput output;
  output.fails = true;
  Client client(&conn, &output);
  client.DealResponse();
  EXPECT_EQ(conn.reads, 1u);
  EXPECT_TRUE(output.notices.empty());
}

}  // namespace
