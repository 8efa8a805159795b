/*
 * Chooses which Sentinel to ask and interprets the replies, without doing any input or output
 * itself. The caller asks the one Next() gives, then reports back with Answered() or Failed(),
 * which keep the list's order and next_ in step. The remaining methods only read a reply or a
 * message and change nothing.
 */
#include "server/cluster/sentinel_plan.h"

#include <algorithm>
#include <charconv>

SentinelPlan::SentinelPlan(std::vector<RedisAddress> sentinels,
                           std::string master)
    : sentinels_(std::move(sentinels)), master_(std::move(master)) {}

std::vector<std::string> SentinelPlan::Question() const {
  return {"SENTINEL", "get-master-addr-by-name", master_};
}

void SentinelPlan::Answered() {
  // Moves the one at next_ to the front and the ones before it down a place: 1, 2, 3 with next_ at
  // 1 becomes 2, 1, 3.
  std::rotate(sentinels_.begin(), sentinels_.begin() + next_,
              sentinels_.begin() + next_ + 1);
  next_ = 0;
}

// Wraps round to the first after the last; the list must not be empty, or this would divide by
// zero.
void SentinelPlan::Failed() { next_ = (next_ + 1) % sentinels_.size(); }

bool SentinelPlan::ReadPrimary(const RedisReply& reply, RedisAddress* primary) {
  if (reply.type != RedisReply::kArray || reply.elements.size() != 2 ||
      reply.elements[0].type != RedisReply::kString ||
      reply.elements[1].type != RedisReply::kString) {
    return false;
  }
  // A Sentinel names the primary as it was announced: numeric, since
  // the servers set no hostnames.
  return ParseRedisAddress(
      reply.elements[0].text.find(':') != std::string::npos
          ? "[" + reply.elements[0].text + "]:" + reply.elements[1].text
          : reply.elements[0].text + ":" + reply.elements[1].text,
      primary);
}

bool SentinelPlan::IsPrimary(const RedisReply& reply) {
  return reply.type == RedisReply::kArray && !reply.elements.empty() &&
         reply.elements[0].type == RedisReply::kString &&
         reply.elements[0].text == "master";
}

bool SentinelPlan::Switched(std::string_view message) const {
  // The longer size guarantees a character after the name, and the space there keeps "mm ..." from
  // matching a primary called "m".
  return message.size() > master_.size() &&
         message.substr(0, master_.size()) == master_ &&
         message[master_.size()] == ' ';
}
