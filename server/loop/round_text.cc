#include "server/loop/round_text.h"

void RoundText::BeginRound() {
  // Held by this alone (text_ and own_): nobody points into it.
  if (own_ && own_.use_count() == 2 && own_->capacity() <= kMost) {
    own_->clear();
    return;
  }
  own_ = std::make_shared<std::string>();
  own_->reserve(kReserve);
  text_ = own_;
}

size_t RoundText::Append(std::string_view line) {
  if (!own_ || own_->size() + line.size() > kMost) BeginRound();
  size_t at = own_->size();
  own_->append(line);
  return at;
}
