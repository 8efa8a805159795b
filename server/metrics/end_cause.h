#ifndef CHAT_SERVER_METRICS_END_CAUSE_H_
#define CHAT_SERVER_METRICS_END_CAUSE_H_

#include <string_view>

#include "server/metrics/metrics.h"

/// The metrics' reason for a connection ended with `why`, the text the
/// loop logs ("line not finished in time", "not reading: over ...").
/// Pure: the log's words are the one record of why, so the figure is read
/// from them rather than kept twice.
Metrics::End EndCause(std::string_view why);

#endif  // CHAT_SERVER_METRICS_END_CAUSE_H_
