/*
 * Matches what one flow's call moved against what the other awaits, clearing a match.
 */
#include "client/tls_waiters.h"

bool TlsWaiters::MustWake(Side side, bool read, bool wrote) {
  Want& other = wants_[side == kReader ? kWriter : kReader];
  bool wake = (other == kReadable && read) || (other == kWritable && wrote);
  if (wake) other = kNothing;
  return wake;
}
