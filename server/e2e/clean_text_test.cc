// What survives of a user's bytes on the way through a real server.

#include <string>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// What reaches the others through a real server: no text can reorder
// the lines around it.
TEST(CleanText, PublicLinesArriveCleaned) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer a(server.port()), b(server.port());
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));
  ASSERT_TRUE(
      a.Send("pay \u202Eevil\u202C, \u2067x\u2069 and\u2028more\u2029!\n"));
  EXPECT_TRUE(b.WaitFor(a.address() + ": pay " + R + "evil" + R + ", " + R +
                        "x" + R + " and" + R + "more" + R + "!\n"))
      << Escape(b.received());
}

}  // namespace
