// The operator's parsers on any bytes: a command line, a ban file, a
// connection's first bytes, a scrape's request head. None may crash, and
// what they accept must read back the same: a command's address in its
// canonical form, a ban list through its own file format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "server/control/ban_file.h"
#include "server/control/control_command.h"
#include "server/metrics/scrape_answer.h"
#include "server/rules/first_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  ControlCommand command;
  if (ParseControlCommand(input, &command).ok() && command.mask) {
    std::string error;
    auto again = AddressMask::Parse(command.mask->Text(), &error);
    Check(again && *again == *command.mask,
          "mask does not read back: " + command.mask->Text());
  }

  BanList list;
  if (ParseBanFile(input, "bans", &list).ok()) {
    std::string text = FormatBanFile(list);
    BanList again;
    Status s = ParseBanFile(text, "bans", &again);
    Check(s.ok(), "own ban file refused: " + s.message());
    Check(again.bans() == list.bans(), "ban file does not read back");
    Check(FormatBanFile(again) == text, "ban file not stable");
  }

  FirstBytes kind = KindOfFirstBytes(input);
  Check(kind != FirstBytes::kTooFew || size < 5,
        "five bytes or more and still undecided");

  std::string answer = AnswerScrape(input, [] { return std::string("x\n"); });
  Check(answer.starts_with("HTTP/1.1 "), "not an HTTP response");
  (void)HttpHeadEnd(input);
  return 0;
}
