#include "server/rules/output_memory.h"

#include <algorithm>

namespace {

// Below a peak of this much, a trim gives back too little to be worth
// its walk over the heap.
constexpr size_t kTrimAfter = 16 << 20;

}  // namespace

std::vector<UserId> OutputMemory::Victims(
    std::vector<std::pair<UserId, size_t>> holders, size_t going) const {
  std::vector<UserId> victims;
  if (!Over()) return victims;
  // Down to three quarters, so that a storm does not cut one a round.
  size_t target = limit_ / 4 * 3;
  size_t left = total_ > going ? total_ - going : 0;
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (const auto& [id, cost] : holders) {
    if (left <= target || cost == 0) break;
    victims.push_back(id);
    left -= std::min(left, cost);
  }
  return victims;
}

bool OutputMemory::TimeToTrim() {
  if (peak_ < kTrimAfter || total_ > peak_ / 4) return false;
  peak_ = total_;
  return true;
}
