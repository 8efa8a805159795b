/*
 * Gathers a record in two stages told apart by total_: while it is 0 the header is collected and
 * judged after each piece, and from then on the body is counted up to it. Wanted() gives what the
 * current stage lacks, and Take() accepts no more than that. Once the state leaves kPartial it
 * stays as it is.
 */
#include "server/rules/first_record.h"

#include <algorithm>

#include "server/rules/first_bytes.h"

size_t FirstRecord::Wanted() const {
  if (state_ != kPartial) return 0;
  if (total_ == 0) return kHeader - bytes_.size();
  return total_ - bytes_.size();
}

FirstRecord::State FirstRecord::Take(std::string_view bytes) {
  if (state_ != kPartial) return state_;
  // Bytes past the current stage are dropped, not kept for the next, so a caller holding header
  // and body together must offer the body again in a second call.
  bytes = bytes.substr(0, Wanted());
  // Grown with what comes and no faster, so that a header that promises
  // 16 KiB and a few bytes cost a few bytes.
  size_t size = bytes_.size() + bytes.size();
  if (size > bytes_.capacity()) {
    size_t most = total_ != 0 ? total_ : kHeader;
    bytes_.reserve(std::min(most, std::max(size, 2 * bytes_.capacity())));
  }
  bytes_.append(bytes);
  if (total_ == 0) {
    switch (KindOfFirstBytes(bytes_)) {
      case FirstBytes::kTooFew:
        return state_;
      case FirstBytes::kNotTls:
        return state_ = kNotTls;
      case FirstBytes::kTlsRecord:
        break;
    }
    size_t body = static_cast<unsigned char>(bytes_[3]) << 8 |
                  static_cast<unsigned char>(bytes_[4]);
    // KindOfFirstBytes() lets lengths up to 18432 through, so 16385 to 18432 are refused here.
    if (body > kMaxBody) return state_ = kTooLong;
    total_ = kHeader + body;
  }
  if (bytes_.size() == total_) state_ = kWhole;
  return state_;
}
