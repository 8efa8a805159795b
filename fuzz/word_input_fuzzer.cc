// ScanWord and ScanNumber against the reference model, on a file whose
// contents the fuzzer chooses. The first input byte picks the calls: bit
// k % 8 set makes call k a ScanNumber, clear a ScanWord; the other bytes
// are the file. After every call the outcome, the target and the file
// offset must be what the model says.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fd_io.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "client/console.h"
#include "fuzz/check.h"
#include "fuzz/scan_model.h"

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

// Compares what a call did with the prediction; `target` is the target's
// value afterwards, shown as text.
void Compare(const std::string& call, ScanOutcome outcome, size_t offset,
             const std::string& target, const std::string& predicted_target,
             const ScanPrediction& p) {
  Check(
      outcome == p.outcome && offset == p.offset && target == predicted_target,
      call + ": got " + ScanOutcomeName(outcome) + ", offset " +
          std::to_string(offset) + ", target " + target + "; expected " +
          ScanOutcomeName(p.outcome) + ", offset " + std::to_string(p.offset) +
          ", target " + predicted_target);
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

  int64_t number = 77;
  int ends = 0;
  for (int k = 0; k < kMaxCalls && ends < 2; ++k) {
    const size_t before = Offset(file.get());
    const std::string call =
        "call " + std::to_string(k) + " at offset " + std::to_string(before);
    ScanOutcome outcome;
    if (pattern >> (k % 8) & 1) {
      const int64_t old = number;
      outcome = ScanNumber(file.get(), &number);
      ScanPrediction p = model.Number(before);
      Check(Stores(outcome) || number == old,
            call + ": ScanNumber changed its target without storing");
      Compare(call + " ScanNumber", outcome, Offset(file.get()),
              std::to_string(number), std::to_string(p.stores ? p.number : old),
              p);
    } else {
      std::string word(kUnstoredWord);
      outcome = ScanWord(file.get(), &word);
      ScanPrediction p = model.Word(before);
      if (Stores(outcome)) {
        Check(IsProperWord(word),
              call + ": ScanWord stored an improper word " + Quote(word));
      } else {
        Check(word == kUnstoredWord,
              call + ": ScanWord changed its target without storing");
      }
      Compare(call + " ScanWord", outcome, Offset(file.get()), Quote(word),
              Quote(p.stores ? p.word : kUnstoredWord), p);
    }
    if (outcome == ScanOutcome::kEndOfInput) ++ends;
  }
  return 0;
}
