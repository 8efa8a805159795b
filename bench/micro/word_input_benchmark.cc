// Word input from a pipe, at one byte per read().

#include <benchmark/benchmark.h>

#include <string>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "bench/common/io.h"
#include "client/byte_source.h"
#include "client/word_input.h"

namespace {

// ScanWord over a pipe, `words` reads of `batch` per iteration: the pipe
// is refilled between batches, one write each.
void ScanBatches(benchmark::State& state, const std::string& batch, int words) {
  UniqueFd in, out;
  if (!MakePipe(&in, &out, 1 << 20).ok()) {
    state.SkipWithError("pipe");
    return;
  }
  DescriptorSource source(in.get());
  WordInput input(&source);
  std::string word;
  for (auto _ : state) {
    if (!WriteAll(out.get(), batch)) {
      state.SkipWithError("write");
      break;
    }
    for (int i = 0; i < words; ++i) ScanWord(&input, &word);
    benchmark::DoNotOptimize(word.data());
  }
  state.SetItemsProcessed(state.iterations() * words);
}

void BM_ScanWord(benchmark::State& state) {
  std::string batch;
  for (int i = 0; i < 1000; ++i) {
    batch += 'w';
    batch += std::to_string(i);
    batch += '\n';
  }
  ScanBatches(state, batch, 1000);
}
BENCHMARK(BM_ScanWord);

// Two words a line: every second read begins with the character that
// the read before kept.
void BM_ScanWordTwoALine(benchmark::State& state) {
  std::string batch;
  for (int i = 0; i < 500; ++i) {
    batch += 'w';
    batch += std::to_string(i);
    batch += " v";
    batch += std::to_string(i);
    batch += '\n';
  }
  ScanBatches(state, batch, 1000);
}
BENCHMARK(BM_ScanWordTwoALine);

}  // namespace
