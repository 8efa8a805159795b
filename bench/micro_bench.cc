// Micro-benchmarks of the client's per-byte loops: the terminal filter on
// the receiver's chunks, and word input at one byte per read().

#include <benchmark/benchmark.h>

#include <string>

#include "base/fd_io.h"
#include "bench/io.h"
#include "client/client.h"
#include "client/console.h"
#include "client/display_filter.h"

namespace {

// One receiver chunk of `unit` repeated.
std::string Chunk(const std::string& unit) {
  std::string chunk;
  while (chunk.size() + unit.size() <= Client::kChunkSize) chunk += unit;
  return chunk;
}

void FilterChunks(benchmark::State& state, const std::string& unit) {
  const std::string chunk = Chunk(unit);
  DisplayFilter filter;
  std::string shown;
  shown.reserve(DisplayFilter::MaxOutput(chunk.size()));
  for (auto _ : state) {
    shown.clear();
    filter.Filter(chunk, &shown);
    benchmark::DoNotOptimize(shown.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(chunk.size()));
}

void BM_FilterAscii(benchmark::State& state) {
  FilterChunks(state, "alice: the quick brown fox jumps over the lazy dog\n");
}
BENCHMARK(BM_FilterAscii);

void BM_FilterChinese(benchmark::State& state) {
  FilterChunks(state, "[127.0.0.1:50000]小明:你好，今天天气不错\n");
}
BENCHMARK(BM_FilterChinese);

void BM_FilterColoursAndControls(benchmark::State& state) {
  FilterChunks(state,
               "\x1b[1;31mred\x1b[0m \x07"
               "bell \x1b]0;title\x07 \x7f\n");
}
BENCHMARK(BM_FilterColoursAndControls);

// ScanWord over a pipe, a batch of words per iteration: the pipe is
// refilled between batches, one write each.
void BM_ScanWord(benchmark::State& state) {
  constexpr int kBatch = 1000;
  std::string batch;
  for (int i = 0; i < kBatch; ++i) {
    batch += 'w';
    batch += std::to_string(i);
    batch += '\n';
  }
  UniqueFd in, out;
  if (!MakePipe(&in, &out, 1 << 20).ok()) {
    state.SkipWithError("pipe");
    return;
  }
  std::string word;
  for (auto _ : state) {
    if (!WriteAll(out.get(), batch)) {
      state.SkipWithError("write");
      break;
    }
    for (int i = 0; i < kBatch; ++i) ScanWord(in.get(), &word);
    benchmark::DoNotOptimize(word.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ScanWord);

}  // namespace

BENCHMARK_MAIN();
