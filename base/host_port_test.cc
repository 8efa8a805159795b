// Host and port apart and together.

#include "base/host_port.h"

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string_view input;
    std::string_view host;   // expected on success
    std::string_view port;   // expected on success
    std::string_view error;  // expected text, empty for success
  };
  // "[a]b]:1" closes at the first "]", and the "b" after it stands where the colon should be,
  // hence the missing port. "[a[b]:1" passes that test, and its second "[" is caught by the later
  // search. "host:" succeeds with an empty port, since only the colon is required.
  const std::vector<Case> cases = {
      {"127.0.0.1:8888", "127.0.0.1", "8888", ""},
      {"[::1]:8888", "::1", "8888", ""},
      {":8888", "", "8888", ""},
      {"[]:80", "", "80", ""},
      {"[fe80::1%lo]:80", "fe80::1%lo", "80", ""},
      {"host:", "host", "", ""},
      {"::1:8888", "", "", "address ::1:8888: too many colons in address"},
      {"127.0.0.1:9000:8888", "", "",
       "address 127.0.0.1:9000:8888: too many colons in address"},
      {"[::1]x:8888", "", "", "address [::1]x:8888: missing port in address"},
      {"[a]::8888", "", "", "address [a]::8888: too many colons in address"},
      {"[::1:8888", "", "", "address [::1:8888: missing ']' in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"a[b]:8888", "", "", "address a[b]:8888: unexpected '[' in address"},
      {"a]b:8888", "", "", "address a]b:8888: unexpected ']' in address"},
      {"[a]b]:1", "", "", "address [a]b]:1: missing port in address"},
      {"[a[b]:1", "", "", "address [a[b]:1: unexpected '[' in address"},
      {"nocolon", "", "", "address nocolon: missing port in address"},
      {"", "", "", "address : missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + Escape(c.input) + "\"");
    // A marker that no case expects, so an output left alone can be told from one set to "", as
    // the host of ":8888" is.
    std::string host = "unset", port = "unset";
    Status s = SplitHostPort(c.input, &host, &port);
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(s.message(), c.error);
      // A failed split must not leave half a result behind, such as a host without its port.
      EXPECT_EQ(host, "unset");
      EXPECT_EQ(port, "unset");
    }
  }
}

TEST(JoinHostPortTest, BracketsIPv6Only) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", 8888), "127.0.0.1:8888");
  EXPECT_EQ(JoinHostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(JoinHostPort("", 80), ":80");
  std::string host, port;
  // The host holds colons, so joining adds brackets and splitting takes them off again; without
  // them the split would report too many colons.
  ASSERT_TRUE(SplitHostPort(JoinHostPort("fe80::1%lo", 1), &host, &port).ok());
  EXPECT_EQ(host, "fe80::1%lo");
}

}  // namespace
