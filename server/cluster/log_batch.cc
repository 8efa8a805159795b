/*
 * Writes messages one after another, each behind its length, and takes them apart by those lengths
 * without looking into their bytes.
 */
#include "server/cluster/log_batch.h"

#include <charconv>
#include <cstdint>

void AddToBatch(std::string_view message, std::string* batch) {
  batch->append(std::to_string(message.size()));
  batch->push_back(' ');
  batch->append(message);
}

bool SplitBatch(std::string_view batch,
                std::vector<std::string_view>* messages) {
  std::vector<std::string_view> found;
  while (!batch.empty()) {
    size_t space = batch.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    uint64_t size = 0;
    const char* end = batch.data() + space;
    auto [stop, error] = std::from_chars(batch.data(), end, size);
    // from_chars refuses signs and overflow for an unsigned number. Comparing with what remains,
    // rather than adding to `size`, keeps a huge length from wrapping round.
    if (error != std::errc() || stop != end || size > batch.size() - space - 1) {
      return false;
    }
    found.push_back(batch.substr(space + 1, size));
    batch.remove_prefix(space + 1 + size);
  }
  // Added only once the whole batch has parsed. The views point into `batch`, whose bytes must
  // outlive them.
  messages->insert(messages->end(), found.begin(), found.end());
  return true;
}
