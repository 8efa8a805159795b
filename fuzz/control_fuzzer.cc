// The operator's parsers on any bytes: a command line, a ban file, what
// another node says on the room's ops channel, a connection's first
// bytes, a scrape's request head. None may crash, and what they accept
// must read back the same: a command's address in its canonical form, a
// ban list through its own file format; what comes from elsewhere is
// clean text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "server/cluster/operator_board.h"
#include "server/control/ban_file.h"
#include "server/control/control_command.h"
#include "server/metrics/scrape_answer.h"
#include "server/rules/clean_text.h"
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
  MuteList mutes;
  if (ParseBanFile(input, "bans", &list, &mutes).ok()) {
    std::string text = FormatBanFile(list, mutes);
    BanList again;
    MuteList mutes_again;
    Status s = ParseBanFile(text, "bans", &again, &mutes_again);
    Check(s.ok(), "own ban file refused: " + s.message());
    Check(again.bans() == list.bans(), "ban file does not read back");
    Check(mutes_again.List() == mutes.List(), "mutes do not read back");
    Check(FormatBanFile(again, mutes_again) == text, "ban file not stable");
  }

  // As a message on the ops channel, and as the answer to a question.
  OperatorBoard board("r", "n/1");
  OperatorReach::News news;
  ClusterActions out;
  board.Ask({}, 1, "", "", "", 2, &out);
  board.Message(input, &news, &out);
  board.Message("done n/1#1\n" + std::string(input), &news, &out);
  board.Tick(OperatorBoard::Clock::time_point::max(), &news);
  for (const OperatorReach::Gathered& g : news.gathered) {
    for (const UserFacts& u : g.users) {
      Check(CleanText(u.name) == u.name, "a name from elsewhere not cleaned");
    }
  }
  for (const std::string& said : news.says) {
    Check(CleanText(said) == said, "a say from elsewhere not cleaned");
  }

  FirstBytes kind = KindOfFirstBytes(input);
  Check(kind != FirstBytes::kTooFew || size < 5,
        "five bytes or more and still undecided");

  std::string answer = AnswerScrape(input, [] { return std::string("x\n"); });
  Check(answer.starts_with("HTTP/1.1 "), "not an HTTP response");
  (void)HttpHeadEnd(input);
  return 0;
}
