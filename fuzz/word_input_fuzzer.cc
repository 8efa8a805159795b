// ScanWord and ScanNumber against the reference model, on a file whose
// contents the fuzzer chooses, all through one WordInput. The first input
// byte picks the calls: bit k % 8 set makes call k a ScanNumber, clear a
// ScanWord; the other bytes are the file. After every call the outcome,
// the target, what the input keeps and the file offset must be what the
// model says.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fd_io.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "client/byte_source.h"
#include "client/word_input.h"
#include "fuzz/check.h"
#include "fuzz/word_input_model.h"

namespace {

// Enough calls to get through several lines of a small file.
constexpr int kMaxCalls = 64;

// A stored word never holds a blank, so any store replaces this.
constexpr std::string_view kUnstoredWord = "not stored";

size_t Offset(int fd) {
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  Check(offset >= 0, "lseek");
  return static_cast<size_t>(offset);
}

// What a read left behind, shown as text.
struct After {
  ScanOutcome outcome;
  std::string target;  // the target's value
  std::string kept;    // what the input keeps, quoted
  size_t offset;       // the file offset
};

std::string Show(const After& a) {
  return std::string(ScanOutcomeName(a.outcome)) + ", target " + a.target +
         ", kept " + a.kept + ", offset " + std::to_string(a.offset);
}

void Compare(const std::string& call, const After& got, const After& want) {
  Check(got.outcome == want.outcome && got.target == want.target &&
            got.kept == want.kept && got.offset == want.offset,
        call + ": got " + Show(got) + "; expected " + Show(want));
}

bool Stores(ScanOutcome outcome) {
  return outcome == ScanOutcome::kStored || outcome == ScanOutcome::kExtraText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned pattern = data[0];
  std::string_view contents(reinterpret_cast<const char*>(data) + 1, size - 1);

  UniqueFd file(::memfd_create("input", MFD_CLOEXEC));
  Check(file.valid(), "memfd_create");
  Check(WriteAll(file.get(), contents), "write");
  Check(::lseek(file.get(), 0, SEEK_SET) == 0, "lseek");
  const ScanModel model(contents);
  DescriptorSource source(file.get());
  WordInput input(&source);

  ScanPosition position;
  int64_t number = 77;
  int ends = 0;
  for (int k = 0; k < kMaxCalls && ends < 2; ++k) {
    const std::string call = "call " + std::to_string(k) + " at " +
                             std::to_string(position.at) + ", offset " +
                             std::to_string(position.offset);
    ScanOutcome outcome;
    ScanPrediction p;
    std::string target, predicted_target;
    if (pattern >> (k % 8) & 1) {
      const int64_t old = number;
      outcome = ScanNumber(&input, &number);
      p = model.Number(position);
      Check(Stores(outcome) || number == old,
            call + ": ScanNumber changed its target without storing");
      target = std::to_string(number);
      predicted_target = std::to_string(p.stores ? p.number : old);
    } else {
      std::string word(kUnstoredWord);
      outcome = ScanWord(&input, &word);
      p = model.Word(position);
      if (Stores(outcome)) {
        Check(IsProperWord(word),
              call + ": ScanWord stored an improper word " + Quote(word));
      } else {
        Check(word == kUnstoredWord,
              call + ": ScanWord changed its target without storing");
      }
      target = Quote(word);
      predicted_target = Quote(p.stores ? p.word : kUnstoredWord);
    }
    Compare(call, {outcome, target, Quote(input.Kept()), Offset(file.get())},
            {p.outcome, predicted_target, Quote(model.Kept(p.next)),
             p.next.offset});
    position = p.next;
    if (outcome == ScanOutcome::kEndOfInput) ++ends;
  }
  return 0;
}
