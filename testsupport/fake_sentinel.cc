/*
 * Speaks a small part of the Redis Sentinel protocol to its TCP clients from one thread. Serve
 * polls the wake pipe, the listener and the clients; Answer gathers a client's bytes in its
 * buffer, and TakeCommand cuts whole commands off it. Switch only queues a message under mu_ and
 * writes a wake byte, and the thread then publishes it. That thread alone touches clients_, which
 * therefore needs no lock.
 */
#include "testsupport/fake_sentinel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "harness/listener.h"
#include "testsupport/must.h"

namespace {

// The length counts bytes: "m" becomes "$1\r\nm\r\n".
std::string Bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}

// Cuts one command, an array of bulk strings, off the front of `in`;
// false while it is not whole.
bool TakeCommand(std::string* in, std::vector<std::string>* words) {
  // Parsing moves only this position, and `in` is cut at the very end, so an incomplete command
  // stays whole and is parsed afresh once more bytes have come.
  size_t at = 0;
  auto line = [&](std::string* text) {
    size_t end = in->find("\r\n", at);
    if (end == std::string::npos) return false;
    *text = in->substr(at, end - at);
    at = end + 2;
    return true;
  };
  std::string head;
  if (!line(&head) || head.empty() || head[0] != '*') return false;
  int count = std::atoi(head.c_str() + 1);
  words->clear();
  for (int i = 0; i < count; ++i) {
    std::string size;
    if (!line(&size) || size.empty() || size[0] != '$') return false;
    size_t n = static_cast<size_t>(std::atol(size.c_str() + 1));
    // The 2 is the CRLF after the data: a one-byte string needs 3 more bytes.
    if (in->size() < at + n + 2) return false;
    words->push_back(in->substr(at, n));
    at += n + 2;
  }
  in->erase(0, at);
  return true;
}

void WriteAll(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone: it is dropped on reading
    done += static_cast<size_t>(n);
  }
}

}  // namespace

FakeSentinel::FakeSentinel(int primary_port) : primary_(primary_port) {
  uint16_t port = 0;
  Must(ListenOn("127.0.0.1", 16, &listener_, &port), "fake sentinel: listen");
  port_ = port;
  int fds[2];
  Must(::pipe2(fds, O_CLOEXEC) == 0 ? Status() : Status::Error("pipe2"),
       "fake sentinel: pipe");
  wake_read_.Reset(fds[0]);
  wake_write_.Reset(fds[1]);
  thread_ = std::thread([this] { Serve(); });
}

FakeSentinel::~FakeSentinel() {
  char quit = 'q';
  (void)!::write(wake_write_.get(), &quit, 1);
  thread_.join();
}

std::string FakeSentinel::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void FakeSentinel::Switch(int port) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    pending_.push_back("m 127.0.0.1 " + std::to_string(primary_) +
                       " 127.0.0.1 " + std::to_string(port));
    primary_ = port;
  }
  char publish = 'p';
  (void)!::write(wake_write_.get(), &publish, 1);
}

int FakeSentinel::asked() {
  std::lock_guard<std::mutex> hold(mu_);
  return asked_;
}

void FakeSentinel::Serve() {
  for (;;) {
    // Rebuilt each round in a fixed order, so clients_[k] is at fds[k + 2].
    std::vector<pollfd> fds = {{wake_read_.get(), POLLIN, 0},
                               {listener_.get(), POLLIN, 0}};
    for (const auto& c : clients_) fds.push_back({c->fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    if (fds[0].revents) {
      char command = 'q';
      if (::read(wake_read_.get(), &command, 1) != 1 || command == 'q') return;
      std::vector<std::string> messages;
      {
        std::lock_guard<std::mutex> hold(mu_);
        // Takes all that is queued, so a second wake byte may find nothing left; the lock is not
        // held during the socket writes.
        messages.swap(pending_);
      }
      for (const std::string& m : messages) {
        for (const auto& c : clients_) {
          if (!c->subscribed) continue;
          WriteAll(c->fd.get(), "*3\r\n" + Bulk("message") +
                                    Bulk("+switch-master") + Bulk(m));
        }
      }
    }
    if (fds[1].revents) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        clients_.push_back(std::make_unique<Client>());
        clients_.back()->fd.Reset(fd);
      }
    }
    // The clients polled are the first fds.size() - 2; any added since
    // wait for the next round.
    for (size_t i = fds.size() - 1; i >= 2; --i) {
      if (!fds[i].revents) continue;
      if (!Answer(*clients_[i - 2])) clients_.erase(clients_.begin() + (i - 2));
    }
  }
}

bool FakeSentinel::Answer(Client& c) {
  char buffer[4096];
  ssize_t n = ::read(c.fd.get(), buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  c.in.append(buffer, static_cast<size_t>(n));
  std::vector<std::string> words;
  // One read may bring several commands, or only part of one, which waits in c.in for the next
  // read.
  while (TakeCommand(&c.in, &words)) {
    if (words.size() == 3 && words[0] == "SENTINEL" && words[2] == "m") {
      int port;
      {
        std::lock_guard<std::mutex> hold(mu_);
        port = primary_;
        ++asked_;
      }
      WriteAll(c.fd.get(),
               "*2\r\n" + Bulk("127.0.0.1") + Bulk(std::to_string(port)));
    } else if (words.size() >= 2 && words[0] == "SUBSCRIBE") {
      c.subscribed = true;
      for (size_t i = 1; i < words.size(); ++i) {
        // Each channel gets its own reply with a running count: two channels give :1 and then :2.
        WriteAll(c.fd.get(), "*3\r\n" + Bulk("subscribe") + Bulk(words[i]) +
                                 ":" + std::to_string(i) + "\r\n");
      }
    } else {
      WriteAll(c.fd.get(), "-ERR not a command of this stand-in\r\n");
    }
  }
  return true;
}
