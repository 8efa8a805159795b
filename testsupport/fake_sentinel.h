#ifndef CHAT_TESTSUPPORT_FAKE_SENTINEL_H_
#define CHAT_TESTSUPPORT_FAKE_SENTINEL_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

/// A Redis Sentinel stand-in on a loopback port, for a test that needs
/// to say when the primary moves: it names the primary it is told for
/// the master "m" (SENTINEL get-master-addr-by-name), takes
/// subscriptions, and publishes +switch-master when told, and nothing
/// else. It serves any number of connections, one thread, until it is
/// destroyed.
class FakeSentinel {
 public:
  explicit FakeSentinel(int primary_port);
  ~FakeSentinel();
  FakeSentinel(const FakeSentinel&) = delete;
  FakeSentinel& operator=(const FakeSentinel&) = delete;

  /// "127.0.0.1:PORT".
  std::string address() const;
  /// Names `port` as the primary from now on, and tells every
  /// subscriber so with +switch-master.
  void Switch(int port);
  /// How many times it has been asked where the primary is.
  int asked();

 private:
  struct Client {
    UniqueFd fd;
    std::string in;
    bool subscribed = false;
  };
  void Serve();
  /// Answers the whole commands `c` has sent; false when it must go.
  bool Answer(Client& c);

  UniqueFd listener_;
  int port_ = 0;
  UniqueFd wake_read_, wake_write_;
  std::mutex mu_;
  int primary_;  // guarded by mu_
  int asked_ = 0;
  std::vector<std::string> pending_;  // messages to publish, under mu_
  std::vector<std::unique_ptr<Client>> clients_;  // the thread's
  std::thread thread_;
};

#endif  // CHAT_TESTSUPPORT_FAKE_SENTINEL_H_
