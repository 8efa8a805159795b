// The link to the server in this process, over fake connections that the
// test ends and breaks at will: what each connection receives, in what
// order, and what the user is shown meanwhile.

#include "client/link.h"

#include <errno.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/deadline.h"
#include "testsupport/escape.h"

namespace {

using namespace std::chrono_literals;

// One connection: reads block until the test ends it; writes are
// recorded, or fail once it is broken.
class FakeLine final : public Connection {
 public:
  ssize_t Read(char*, size_t) override {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return ended_; });
    return 0;
  }
  std::string ReadErrorText(int) const override { return "read failed"; }
  Status Write(std::string_view data) override {
    std::unique_lock<std::mutex> lock(mu_);
    // A server that reads nothing: the write waits until given up.
    changed_.wait(lock, [&] { return !deaf_ || shut_; });
    if (broken_ || shut_) return Status::Error("write failed");
    wire_.append(data);
    changed_.notify_all();
    return Status();
  }

  // Ends the stream for the reader; with `broken`, writes fail from now.
  void End(bool broken) {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    broken_ = broken;
    changed_.notify_all();
  }
  void Break() {
    std::lock_guard<std::mutex> lock(mu_);
    broken_ = true;
  }
  void StopReading() {
    std::lock_guard<std::mutex> lock(mu_);
    deaf_ = true;
  }
  void Shutdown() override {
    std::lock_guard<std::mutex> lock(mu_);
    shut_ = true;
    changed_.notify_all();
  }
  // Waits until what was written is `expected`; true if so.
  bool WaitForWire(const std::string& expected) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, kDeadline, [&] { return wire_ == expected; });
    return wire_ == expected;
  }
  std::string wire() {
    std::lock_guard<std::mutex> lock(mu_);
    return wire_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool broken_ = false;
  bool deaf_ = false;
  bool shut_ = false;
  std::string wire_;
};

// What the link owns and drops: a FakeLine the test keeps, to look at
// after the link has let go of it.
class Borrowed final : public Connection {
 public:
  explicit Borrowed(FakeLine* line) : line_(*line) {}
  ssize_t Read(char* buf, size_t size) override {
    return line_.Read(buf, size);
  }
  std::string ReadErrorText(int error) const override {
    return line_.ReadErrorText(error);
  }
  Status Write(std::string_view data) override { return line_.Write(data); }
  void Shutdown() override { line_.Shutdown(); }

 private:
  FakeLine& line_;
};

// What the user would see: the marks and the notices, in order.
class Seen final : public Output {
 public:
  bool Write(std::string_view) override { return true; }
  void ShowConnectionEnd(std::string_view) override {}
  bool IsTerminal() const override { return true; }
  void ShowMark(std::string_view mark) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("mark " + std::string(mark));
  }
  void ShowNotice(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("notice " + std::string(line));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Waits until an event begins with `prefix`.
  bool WaitFor(const std::string& prefix) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& e : events()) {
        if (e.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// The connections the link gets, in turn; each try fails while `refused`
// holds more.
struct Lines {
  std::mutex mu;
  std::deque<FakeLine*> next;
  int refusals = 0;
  int tries = 0;

  Link::Connect Connect() {
    return [this](std::unique_ptr<Connection>* out) {
      std::lock_guard<std::mutex> lock(mu);
      ++tries;
      if (refusals > 0) {
        --refusals;
        return Status::Error("dial tcp: connect: connection refused");
      }
      *out = std::make_unique<Borrowed>(next.front());
      next.pop_front();
      return Status();
    };
  }
};

// The receiver's part: reads to the end, then connects again.
void ReadAndReconnect(Link* link) {
  char buf[16];
  EXPECT_EQ(link->Read(buf, sizeof buf), 0);
  link->Reconnect();
}

TEST(Link, EveryConnectionHearsTheNameFirstThenTheLinesInOrderOnce) {
  // Never destroyed, nor is the link, whose threads are never joined and
  // go on using them: all reachable from here for as long as they live.
  struct World {
    FakeLine lines[3];
    Lines connections;
    Seen seen;
    Link* link = nullptr;
  };
  static World* const world = new World;
  FakeLine* first = &world->lines[0];
  FakeLine* second = &world->lines[1];
  FakeLine* third = &world->lines[2];
  Lines& lines = world->connections;
  lines.next = {second, third};
  Seen& seen = world->seen;
  Link*& link = world->link;
  link = new Link(std::make_unique<Borrowed>(first), lines.Connect(),
                  "chat.example:8888", &seen);
  link->SetName("ann");
  link->Write("a\n");
  link->Write("to|bob|b\n\n");
  ASSERT_TRUE(first->WaitForWire("rename|ann\na\nto|bob|b\n\n"))
      << Escape(first->wire());

  // The server closes; lines entered meanwhile wait for the next one.
  first->End(false);
  std::thread receiver(ReadAndReconnect, link);
  ASSERT_TRUE(seen.WaitFor("mark [disconnected"));
  link->Write("c\n");
  link->Write("d\n");
  receiver.join();
  EXPECT_TRUE(second->WaitForWire("rename|ann\nc\nd\n"))
      << Escape(second->wire());

  // A write that fails goes again, whole, on the next connection, after
  // a rename: the name kept is the last one set.
  link->SetName("bo");
  second->Break();
  link->Write("e\n");
  second->End(true);
  receiver = std::thread(ReadAndReconnect, link);
  receiver.join();
  EXPECT_TRUE(third->WaitForWire("rename|bo\ne\n")) << Escape(third->wire());
  EXPECT_EQ(second->wire(), "rename|ann\nc\nd\n");
  EXPECT_EQ(lines.tries, 2);

  // What the user saw: the lines waiting, the waits (twice as long the
  // second time: the first connection had not stood long), the tries,
  // and in the end no mark.
  std::vector<std::string> events = seen.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "mark ") << testing::PrintToString(events);
  bool counted = false, connecting = false, waited_longer = false;
  for (const std::string& e : events) {
    counted |= e.find(", 2 queued] ") != std::string::npos;
    connecting |= e.rfind("mark [connecting", 0) == 0;
    waited_longer |= e.find("next try in 2 s") != std::string::npos;
  }
  EXPECT_TRUE(counted) << testing::PrintToString(events);
  EXPECT_TRUE(connecting) << testing::PrintToString(events);
  EXPECT_TRUE(waited_longer) << testing::PrintToString(events);
}

// A server that stops reading and then closes its side: the write that
// waits on it is given up, and its line goes out on the next connection.
TEST(Link, AWriteStuckWhenTheConnectionEndsGoesOutOnTheNext) {
  struct World {
    FakeLine lines[2];
    Lines connections;
    Seen seen;
    Link* link = nullptr;
  };
  static World* const world = new World;
  FakeLine* first = &world->lines[0];
  FakeLine* second = &world->lines[1];
  world->connections.next = {second};
  world->link = new Link(std::make_unique<Borrowed>(first),
                         world->connections.Connect(), "h:1", &world->seen);
  first->StopReading();
  world->link->Write("a\n");
  ASSERT_TRUE(world->seen.WaitFor("mark [1 queued]"));
  first->End(false);
  std::thread receiver(ReadAndReconnect, world->link);
  receiver.join();
  EXPECT_TRUE(second->WaitForWire("a\n")) << Escape(second->wire());
  EXPECT_EQ(first->wire(), "");
}

}  // namespace
