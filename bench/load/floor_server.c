/* chat-floor PORT: the least a chat server can do for chat-load, to hold
 * chat-server against. One epoll thread on 127.0.0.1:PORT; a newcomer is
 * greeted "IP:PORT joined"; each line a client sends goes to every other
 * one as "IP:PORT: LINE", the bytes chat-server sends. Per round of the
 * loop, the lines of every client read are laid out once, side by side,
 * and each client gets all of them but its own in one sendmsg: one system
 * call per recipient per round, which is the floor. No commands, no
 * names, no limits: what the socket does not take waits in the client's
 * own buffer. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kMaxFd = 1 << 16, kIn = 1 << 16 };

struct client {
  int fd, slot;
  char name[32];
  size_t name_len, in_len;
  char in[kIn];
  char *out; /* what the socket did not take, in order */
  size_t out_len, out_cap;
  unsigned long round; /* the last round it sent lines in */
  size_t from, to;     /* and where they lie in that round's text */
};

static struct client *by_fd[kMaxFd];
static struct client *live[kMaxFd];
static int live_count, ep;
static char *text; /* this round's lines */
static size_t text_len, text_cap;

static void grow(char **buf, size_t *cap, size_t need) {
  if (need <= *cap) return;
  while (*cap < need) *cap = *cap ? *cap * 2 : 1 << 16;
  if (!(*buf = realloc(*buf, *cap))) abort();
}

static void put(char **buf, size_t *len, size_t *cap, const char *p, size_t n) {
  grow(buf, cap, *len + n);
  memcpy(*buf + *len, p, n);
  *len += n;
}

static void drop(struct client *c) {
  close(c->fd); /* leaves epoll with it */
  by_fd[c->fd] = NULL;
  live[c->slot] = live[--live_count];
  live[c->slot]->slot = c->slot;
  free(c->out);
  free(c);
}

static void watch(struct client *c, unsigned events) {
  struct epoll_event ev = {.events = events, .data.fd = c->fd};
  epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
}

/* Sends `n` pieces, or queues them behind what already waits. */
static int send_pieces(struct client *c, struct iovec *iov, int n) {
  size_t asked = 0, done = 0;
  for (int i = 0; i < n; ++i) asked += iov[i].iov_len;
  if (c->out_len == 0) {
    struct msghdr m = {.msg_iov = iov, .msg_iovlen = (size_t)n};
    ssize_t w = sendmsg(c->fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno != EAGAIN) return -1;
    done = w < 0 ? 0 : (size_t)w;
    if (done == asked) return 0;
    watch(c, EPOLLIN | EPOLLOUT);
  }
  for (int i = 0; i < n; ++i) {
    size_t skip = done < iov[i].iov_len ? done : iov[i].iov_len;
    done -= skip;
    put(&c->out, &c->out_len, &c->out_cap, (char *)iov[i].iov_base + skip,
        iov[i].iov_len - skip);
  }
  return 0;
}

static int flush_out(struct client *c) {
  ssize_t w = send(c->fd, c->out, c->out_len, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w < 0) return errno == EAGAIN ? 0 : -1;
  memmove(c->out, c->out + w, c->out_len - (size_t)w);
  if ((c->out_len -= (size_t)w) == 0) watch(c, EPOLLIN);
  return 0;
}

static void accept_all(int listener) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  int fd, one = 1;
  while ((fd = accept4(listener, (struct sockaddr *)&a, &len, SOCK_NONBLOCK)) >=
         0) {
    if (fd >= kMaxFd) { close(fd); continue; }
    struct client *c = calloc(1, sizeof *c);
    if (!c) abort();
    c->fd = fd;
    c->slot = live_count;
    c->name_len = (size_t)snprintf(c->name, sizeof c->name, "%s:%u",
                                   inet_ntoa(a.sin_addr), ntohs(a.sin_port));
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = fd};
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    by_fd[fd] = live[live_count++] = c;
    struct iovec hi[2] = {{c->name, c->name_len}, {" joined\n", 8}};
    if (send_pieces(c, hi, 2) < 0) drop(c);
    len = sizeof a;
  }
}

/* Reads once and lays out the lines it completes in this round's text. */
static void take_lines(struct client *c, unsigned long round) {
  ssize_t n = read(c->fd, c->in + c->in_len, kIn - c->in_len);
  if (n < 0 && errno == EAGAIN) return;
  if (n <= 0) {
    drop(c);
    return;
  }
  c->in_len += (size_t)n;
  if (c->round != round) c->from = c->to = text_len;
  c->round = round;
  size_t start = 0;
  for (char *lf; (lf = memchr(c->in + start, '\n', c->in_len - start));) {
    size_t end = (size_t)(lf - c->in) + 1;
    put(&text, &text_len, &text_cap, c->name, c->name_len);
    put(&text, &text_len, &text_cap, ": ", 2);
    put(&text, &text_len, &text_cap, c->in + start, end - start);
    start = end;
  }
  memmove(c->in, c->in + start, c->in_len - start);
  c->in_len -= start;
  c->to = text_len;
  if (c->in_len == kIn) drop(c); /* a line longer than its buffer */
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: chat-floor PORT\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0), one = 1;
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)atoi(argv[1])),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, (struct sockaddr *)&a, sizeof a) != 0 ||
      listen(listener, 4096) != 0) {
    perror("chat-floor");
    return 1;
  }
  ep = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = listener};
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  static struct epoll_event events[1024];
  for (unsigned long round = 1;; ++round) {
    int n = epoll_wait(ep, events, 1024, -1);
    text_len = 0;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) { accept_all(listener); continue; }
      struct client *c = by_fd[fd];
      if (c && (events[i].events & EPOLLOUT) && flush_out(c) < 0) drop(c);
      if ((c = by_fd[fd]) && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        take_lines(c, round);
    }
    if (text_len == 0) continue;
    for (int i = live_count - 1; i >= 0; --i) { /* a drop moves the last */
      struct client *c = live[i];
      int mine = c->round == round;
      struct iovec iov[2] = {{text, mine ? c->from : text_len},
                             {text + (mine ? c->to : text_len),
                              mine ? text_len - c->to : 0}};
      if (send_pieces(c, iov, 2) < 0) drop(c);
    }
  }
}
