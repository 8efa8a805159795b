#include "client/terminal_mode.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(WantInputLine, OnlyAtATerminalThatCanMoveTheCursor) {
  struct Case {
    bool in_tty, out_tty;
    const char* term;
    bool want;
  } cases[] = {
      {true, true, "xterm-256color", true},
      {true, true, "screen", true},
      {true, true, "dumbo", true},
      {true, true, "dumb", false},
      {true, true, "", false},
      {true, true, nullptr, false},
      {false, true, "xterm", false},
      {true, false, "xterm", false},
      {false, false, "xterm", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantInputLine(c.in_tty, c.out_tty, c.term), c.want)
        << c.in_tty << c.out_tty << " TERM=" << (c.term ? c.term : "(unset)");
  }
}

// A terminal as `stty sane` leaves it, and one already in a raw mode.
termios Sane() {
  termios t{};
  t.c_iflag = BRKINT | ICRNL | IMAXBEL | IXON | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 034;
  t.c_cc[VERASE] = 0177;
  t.c_cc[VEOF] = 4;
  t.c_cc[VSUSP] = 032;
  t.c_cc[VMIN] = 0;  // in canonical mode these slots may hold EOL/EOF
  t.c_cc[VTIME] = 5;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

termios Raw() {
  termios t = Sane();
  cfmakeraw(&t);
  return t;
}

TEST(EditingTermios, TurnsOffLineEditingEchoAndFlowControlOnly) {
  struct Case {
    const char* name;
    termios found;
    tcflag_t iflag, oflag, cflag, lflag;
  } cases[] = {
      {"sane", Sane(), BRKINT | ICRNL | IMAXBEL | IUTF8, OPOST | ONLCR,
       Sane().c_cflag, ISIG | ECHOE | ECHOK | ECHOCTL | ECHOKE},
      // Already raw: nothing turned back on, output processing included.
      {"raw", Raw(), Raw().c_iflag, Raw().c_oflag, Raw().c_cflag,
       Raw().c_lflag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    termios t = EditingTermios(c.found);
    EXPECT_EQ(t.c_iflag, c.iflag);
    EXPECT_EQ(t.c_oflag, c.oflag);
    EXPECT_EQ(t.c_cflag, c.cflag);
    EXPECT_EQ(t.c_lflag, c.lflag);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The signal keys and every other slot as found.
    for (int i = 0; i < NCCS; ++i) {
      if (i == VMIN || i == VTIME) continue;
      EXPECT_EQ(t.c_cc[i], c.found.c_cc[i]) << "c_cc[" << i << "]";
    }
    EXPECT_EQ(cfgetispeed(&t), cfgetispeed(&c.found));
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&c.found));
  }
}

}  // namespace
