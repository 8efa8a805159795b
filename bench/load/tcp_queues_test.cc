/*
 * Checks QueuedBytes against small tables put together from a heading and rows in the kernel's
 * layout. Each case is parsed on its own and names itself when it fails.
 */
#include "bench/load/tcp_queues.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

const char kHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
    "retrnsmt   uid  timeout inode\n";

// A row of /proc/net/tcp as the kernel writes it.
std::string Row(const char* local, const char* remote, const char* state,
                const char* queues) {
  return std::string("   0: ") + local + " " + remote + " " + state + " " +
         queues + " 00:00000000 00000000     0        0 44802817 1 0 100 0\n";
}

// In the look-alike case the digits 1F90 stand in the address while the port is 0x0050, or 80, so
// a search for the text alone would count it wrongly.
TEST(QueuedBytes, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    int64_t expected;
  };
  // Port 0x1F90 is 8080.
  const std::vector<Case> cases = {
      {"nothing", {}, 0},
      {"the server's end and the client's, both directions in hex",
       {Row("0100007F:1F90", "0201017F:C000", "01", "00000100:00000000"),
        Row("0201017F:C000", "0100007F:1F90", "01", "00000000:0000000A")},
       0x100 + 0xA},
      {"the listener's backlog is not bytes",
       {Row("0100007F:1F90", "00000000:0000", "0A", "00001000:00000003")},
       0},
      {"other ports, and a port that only looks alike, left out",
       {Row("0100007F:1F91", "0201017F:C000", "01", "00000100:00000000"),
        Row("01001F90:0050", "0201017F:C000", "01", "00000100:00000000")},
       0},
      {"a short row skipped", {"   0: 0100007F:1F90\n"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // QueuedBytes drops the first line unread, so without the heading the first row of a case
    // would be lost.
    std::string table = kHeading;
    for (const std::string& row : c.rows) table += row;
    EXPECT_EQ(QueuedBytes(table, 8080), c.expected);
  }
}

}  // namespace
