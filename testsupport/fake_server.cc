/*
 * Serves one client from a thread in Serve, recording what it sends. Close and Reset hand that
 * thread a command byte through the wake pipe and wait until commands_done_ rises, while Send
 * writes from the caller's thread. mu_ guards the state that the waiting methods watch through
 * changed_; send_mu_ keeps conn_ from being closed during a send. Where both are held, mu_ is
 * taken first.
 */
#include "testsupport/fake_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/socket_address.h"
#include "harness/listener.h"
#include "testsupport/must.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

// host_ is declared before options_, so it is set before options is moved from.
FakeServer::FakeServer(Options options)
    : host_(options.host), options_(std::move(options)) {
  uint16_t port = 0;
  Must(ListenOn(host_, 8, &listener_, &port), "fake server: listen");
  port_ = port;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
  wake_read_.Reset(fds[0]);
  wake_write_.Reset(fds[1]);
  server_ = std::thread([this] { Serve(); });
}

FakeServer::~FakeServer() {
  char quit = 'q';
  (void)!::write(wake_write_.get(), &quit, 1);
  server_.join();
}

void FakeServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{conn_.valid() ? conn_.get() : listener_.get(), POLLIN, 0},
                     {wake_read_.get(), POLLIN, 0}};
    bool reading;
    {
      std::lock_guard<std::mutex> hold(mu_);
      // Without a connection, accept only if none was ever made; with one, read until it has
      // ended. An ended connection stays readable, so polling it further would spin.
      reading = !conn_.valid() ? !connected_ : !gone_;
    }
    if (!reading) fds[0].fd = -1;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (fds[1].revents) {
      char command;
      if (::read(wake_read_.get(), &command, 1) != 1 || command == 'q') return;
      {
        std::lock_guard<std::mutex> hold(send_mu_);
        if (command == 'r' && conn_.valid()) {
          linger abort{1, 0};
          ::setsockopt(conn_.get(), SOL_SOCKET, SO_LINGER, &abort,
                       sizeof abort);
        }
        conn_.Reset();
      }
      std::lock_guard<std::mutex> hold(mu_);
      gone_ = true;
      // Counted even if there was no connection to close, so Command() still returns promptly.
      ++commands_done_;
      changed_.notify_all();
      continue;
    }
    if (!fds[0].revents) continue;
    if (!conn_.valid()) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer),
                         &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard<std::mutex> hold(send_mu_);
        conn_.Reset(fd);
      }
      // Sent before connected_ is set, so that the greeting precedes the bytes of a Send() waiting
      // for the client. SendNow() locks send_mu_ itself, hence the block closed above.
      if (!options_.greeting.empty()) SendNow(options_.greeting);
      std::lock_guard<std::mutex> hold(mu_);
      connected_ = true;
      peer_ = SocketAddressText(reinterpret_cast<sockaddr*>(&peer), len);
      if (options_.close_at_once) {
        std::lock_guard<std::mutex> hold_send(send_mu_);
        conn_.Reset();
        gone_ = true;
      }
      changed_.notify_all();
      continue;
    }
    char buf[65536];
    ssize_t n = ::read(conn_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> hold(mu_);
    if (n <= 0) {
      gone_ = true;
    } else {
      received_.append(buf, static_cast<size_t>(n));
    }
    changed_.notify_all();
  }
}

bool FakeServer::WaitForClient(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mu_);
  return changed_.wait_for(hold, timeout, [&] { return connected_; });
}

bool FakeServer::WaitForReceived(std::string_view expected,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mu_);
  changed_.wait_for(hold, timeout,
                    [&] { return received_.size() >= expected.size(); });
  // Decides alone, so the wait's result is not needed: too few bytes at the deadline differ, and
  // so do too many, as "abc" where "ab" was expected.
  return received_ == expected;
}

bool FakeServer::WaitForReceivedSize(size_t size,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mu_);
  return changed_.wait_for(hold, timeout,
                           [&] { return received_.size() >= size; });
}

bool FakeServer::WaitForClientGone(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mu_);
  return changed_.wait_for(hold, timeout, [&] { return gone_; });
}

std::string FakeServer::Received() {
  std::lock_guard<std::mutex> hold(mu_);
  return received_;
}

std::string FakeServer::PeerAddress() {
  std::lock_guard<std::mutex> hold(mu_);
  return peer_;
}

void FakeServer::Send(std::string_view data) {
  // The client's connect completes in the kernel before the serving
  // thread has accepted: wait for that, or the bytes would go nowhere.
  WaitForClient();
  SendNow(data);
}

void FakeServer::SendNow(std::string_view data) {
  std::lock_guard<std::mutex> hold(send_mu_);
  while (conn_.valid() && !data.empty()) {
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that could
    // end the test.
    ssize_t n = ::send(conn_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void FakeServer::Command(char command) {
  std::unique_lock<std::mutex> hold(mu_);
  // Read before the byte is written; otherwise the thread could finish first and the wait would
  // see no rise. From 0, the wait ends at 1.
  int done = commands_done_;
  hold.unlock();
  if (::write(wake_write_.get(), &command, 1) != 1) Fail("write");
  hold.lock();
  changed_.wait_for(hold, kDeadline, [&] { return commands_done_ > done; });
}

// Serve gives 'c' no case of its own: a byte other than 'q' and 'r' is a plain close.
void FakeServer::Close() { Command('c'); }

void FakeServer::Reset() { Command('r'); }
