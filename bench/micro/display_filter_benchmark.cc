// The terminal filter on the receiver's chunks: its per-byte loop.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/display_filter.h"

namespace {

// The largest chunk one read of the connection yields.
constexpr size_t kChunkSize = 32768;

// One receiver chunk of `unit` repeated.
std::string Chunk(const std::string& unit) {
  std::string chunk;
  while (chunk.size() + unit.size() <= kChunkSize) chunk += unit;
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

}  // namespace
