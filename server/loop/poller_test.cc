/*
 * Runs a real Poller over pipes and eventfds that are readable before they are registered, so a
 * Poll() finds its events waiting. Handlers note who was called, and the checks read those notes
 * once the round is over. No handler reads its descriptor: epoll is level-triggered here, so the
 * same event comes again at the next Poll(), which the tests with a second round count on.
 */
#include "server/loop/poller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace {

// A pipe with a byte waiting: readable until it is read.
struct Readable {
  // Both ends stay open as long as the struct: with the write end closed, EPOLLHUP would be
  // reported besides EPOLLIN.
  UniqueFd read, write;
  Readable() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    read.Reset(ends[0]);
    write.Reset(ends[1]);
    EXPECT_EQ(::write(write.get(), "x", 1), 1);
  }
};

TEST(Poller, EachEventGoesToItsHandlerAndAClosedChannelHearsNoMore) {
  Poller poller;
  ASSERT_TRUE(poller.Open().ok());
  Readable a, b;
  Channel ca, cb;
  std::vector<std::string> heard;
  // Whichever comes first closes the other: its event, taken in the same
  // wait, must find nobody.
  ASSERT_TRUE(poller
                  .Add(
                      a.read.get(), EPOLLIN,
                      [&](uint32_t events) {
                        EXPECT_TRUE(events & EPOLLIN);
                        heard.push_back("a");
                        cb.Close();
                      },
                      &ca)
                  .ok());
  ASSERT_TRUE(poller
                  .Add(
                      b.read.get(), EPOLLIN,
                      [&](uint32_t) {
                        heard.push_back("b");
                        ca.Close();
                      },
                      &cb)
                  .ok());
  ASSERT_TRUE(poller.Poll(1000).ok());
  // Both entries are kNormal, so both sit in ready_ before either handler runs; the second is then
  // skipped because its entry is no longer live.
  ASSERT_EQ(heard.size(), 1u);
  // The survivor goes on hearing its descriptor, the other never again.
  Channel& survivor = heard[0] == "a" ? ca : cb;
  EXPECT_TRUE(survivor.registered());
  ASSERT_TRUE(poller.Poll(1000).ok());
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], heard[0]);
}

TEST(Poller, UrgentHandlersGoFirstAndMayCutTheRoundShort) {
  Poller poller;
  ASSERT_TRUE(poller.Open().ok());
  std::vector<Readable> pipes(5);
  std::vector<Channel> channels(pipes.size());
  std::vector<size_t> heard;
  // Fourth of five, so registration order alone cannot put it first.
  const size_t kUrgent = 3;
  for (size_t i = 0; i < pipes.size(); ++i) {
    auto handler = [&, i](uint32_t) {
      heard.push_back(i);
      if (i == kUrgent) poller.Interrupt();
    };
    ASSERT_TRUE(poller
                    .Add(pipes[i].read.get(), EPOLLIN, handler, &channels[i],
                         i == kUrgent ? Poller::kUrgent : Poller::kNormal)
                    .ok());
  }
  ASSERT_TRUE(poller.Poll(1000).ok());
  // Normal events met before the urgent one were only queued in ready_; Interrupt() ends both
  // loops of the round, so none of them runs.
  EXPECT_EQ(heard, std::vector<size_t>{kUrgent});
}

TEST(Poller, AHandlerMayCloseItsOwnChannelAndWatchAgain) {
  Poller poller;
  ASSERT_TRUE(poller.Open().ok());
  Readable a;
  Channel channel;
  int calls = 0;
  Poller::Handler handler = [&](uint32_t) {
    ++calls;
    channel.Close();  // as hiredis does when a connection drops
    // The old entry stays in the table until the round ends, so the running handler is not
    // destroyed under itself; the new registration has a tag of its own.
    ASSERT_TRUE(poller
                    .Add(
                        a.read.get(), EPOLLIN, [&](uint32_t) { calls += 100; },
                        &channel)
                    .ok());
  };
  ASSERT_TRUE(poller.Add(a.read.get(), EPOLLIN, handler, &channel).ok());
  ASSERT_TRUE(poller.Poll(1000).ok());
  EXPECT_EQ(calls, 1);
  // Watching nothing: no event, though the byte still waits.
  ASSERT_TRUE(channel.Watch(0).ok());
  ASSERT_TRUE(poller.Poll(0).ok());
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(channel.Watch(EPOLLIN).ok());
  ASSERT_TRUE(poller.Poll(1000).ok());
  // 1 from the first handler plus 100 from its replacement; 102 would mean the old one ran again.
  EXPECT_EQ(calls, 101);
}

TEST(Poller, AfterACrowdHasGoneTheRestStillHearTheirOwn) {
  Poller poller;
  ASSERT_TRUE(poller.Open().ok());
  // Eventfds, one descriptor each, so that a crowd fits any limit.
  const size_t kCrowd = 400, kStaying = 8;
  std::vector<UniqueFd> fds;
  std::vector<Channel> channels(kCrowd);
  std::vector<size_t> heard;
  for (size_t i = 0; i < kCrowd; ++i) {
    fds.emplace_back(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(fds.back().valid());
    ASSERT_TRUE(poller
                    .Add(
                        fds[i].get(), EPOLLIN,
                        [&, i](uint32_t) { heard.push_back(i); }, &channels[i])
                    .ok());
  }
  // Every 57th stays: the survivors spread over the table.
  std::vector<size_t> staying;
  for (size_t i = 0; i < kCrowd; ++i) {
    // Keeps 0, 57, 114 and so on up to 399 = 7 * 57: eight in all, few enough for one wait.
    if (i % 57 == 0) {
      staying.push_back(i);
    } else {
      channels[i].Close();
    }
  }
  ASSERT_EQ(staying.size(), kStaying);
  poller.Compact();
  ASSERT_TRUE(poller.Poll(1000).ok());
  // The order in which epoll reports descriptors is not part of what is tested.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, staying);
}

}  // namespace
