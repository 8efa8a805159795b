#ifndef CHAT_SERVER_CLUSTER_LOG_BATCH_H_
#define CHAT_SERVER_CLUSTER_LOG_BATCH_H_

#include <string>
#include <string_view>
#include <vector>

/// Several messages of the room's log as one entry of it carries them,
/// and one ring of its channel: each message is its length in decimal,
/// a space, then its bytes, so that a message may hold anything. A node
/// appends the lines of one round of its loop together, which costs
/// Redis one script call for all of them instead of one each.
void AddToBatch(std::string_view message, std::string* batch);

/// The messages of `batch`, in order; false when it is malformed (a
/// length that is not decimal digits, or runs past the end), when
/// nothing of it is to be trusted.
bool SplitBatch(std::string_view batch, std::vector<std::string_view>* messages);

#endif  // CHAT_SERVER_CLUSTER_LOG_BATCH_H_
