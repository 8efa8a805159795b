#ifndef CHAT_SERVER_CLUSTER_CLUSTER_SCRIPTS_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_SCRIPTS_H_

#include <string>

/// The Lua scripts a cluster node runs in Redis, each in one round trip.
// Each script builds its keys from the prefix it is given, so that one
// Redis serves several rooms. Names are checked against their owner's
// token before anything is changed: a plain DEL could free a name that
// another node holds by now.

// The room's log: a stream whose positions are counted in 'head' (1, 2,
// 3...: a hole is seen at once), under an 'epoch' made by whoever finds
// none (Redis restarted empty). A node appends its messages of a round
// together, as one batch (log_batch.h): one entry, whose id is the
// position of its last message, rung on the 'log' channel as "EPOCH
// FIRST BATCH" with the position of its first. 'seqs' holds each node's
// last number in the log, so that what a node sends again after a
// failover is dropped when the log has it (a batch the log holds in
// part goes in whole: the readers drop what they delivered). Redis
// trims the stream to about the last `history` positions. When Redis
// cannot write (out of memory), each message goes out unnumbered on the
// 'all' channel instead: late and out of order, but not lost.
inline constexpr char kAppendFunction[] = R"(
local function append(prefix, token, count, seq, batch, history, epoch)
  local seqs = prefix .. 'seqs'
  if tonumber(redis.call('HGET', seqs, token) or '0') >= tonumber(seq) then
    return 0
  end
  local at = redis.pcall('INCRBY', prefix .. 'head', count)
  if type(at) ~= 'number' then
    local i = 1
    while i <= #batch do
      local space = string.find(batch, ' ', i, true)
      local size = tonumber(string.sub(batch, i, space - 1))
      redis.call('PUBLISH', prefix .. 'all',
                 string.sub(batch, space + 1, space + size))
      i = space + size + 1
    end
    return -1
  end
  redis.call('HSET', seqs, token, seq)
  local key = prefix .. 'epoch'
  local current = redis.call('GET', key)
  if not current then
    current = epoch
    redis.call('SET', key, current)
  end
  redis.call('XADD', prefix .. 'log', 'MINID', '~',
             math.max(1, at - tonumber(history) + 1), at .. '-0', 'b', batch)
  redis.call('PUBLISH', prefix .. 'log',
             current .. ' ' .. (at - tonumber(count) + 1) .. ' ' .. batch)
  return at
end
)";

// ARGV: prefix, token, how many messages, the last one's number, the
// batch, history, epoch. The last position, 0 when the log has the
// batch already, -1 when it went out unnumbered.
inline const std::string kAppendScript = std::string(kAppendFunction) + R"(
return append(ARGV[1], ARGV[2], ARGV[3], ARGV[4], ARGV[5], ARGV[6], ARGV[7])
)";

// ARGV: prefix, the epoch we know ('' for none), the first position (0:
// the last `count`), count, an epoch to make if there is none. Answer:
// epoch, head, the first position read, the entries. A log of another
// epoch is read from its start.
inline const std::string kReadScript = R"(
local key = ARGV[1] .. 'epoch'
local epoch = redis.call('GET', key)
if not epoch then
  epoch = ARGV[5]
  redis.pcall('SET', key, epoch)
end
local head = tonumber(redis.call('GET', ARGV[1] .. 'head') or '0')
local from = tonumber(ARGV[3])
if ARGV[2] == '' or from == 0 then
  from = math.max(1, head - tonumber(ARGV[4]) + 1)
elseif epoch ~= ARGV[2] then
  from = 1
end
local entries = redis.call('XRANGE', ARGV[1] .. 'log', from .. '-0', '+',
                           'COUNT', ARGV[4])
return {epoch, head, from, entries}
)";

// A name is claimed under each of its keys (NameKeys(): "Bob" and
// "bob" have one, "aIice" the key of "aiice" and that of "alice"), all
// at once or none: two look-alikes claimed on two nodes at the same
// moment share a key, so one of them loses. The keys travel as one
// word, "KEY|KEY" (no key holds a "|"); a node's list maps each of its
// users' names, as they are shown, to that word.
inline constexpr char kKeysFunction[] = R"(
local function keys(prefix, word)
  local all = {}
  for key in string.gmatch(word, '[^|]+') do
    all[#all + 1] = prefix .. 'name:' .. key
  end
  return all
end
-- Whether each of `all` is free or `token`'s.
local function free(all, token)
  for _, key in ipairs(all) do
    local owner = redis.call('GET', key)
    if owner and owner ~= token then return false end
  end
  return true
end
local function take(all, token, ttl)
  for _, key in ipairs(all) do redis.call('SET', key, token, 'PX', ttl) end
end
-- Frees those of `all` that are `token`'s, but for those in `kept`.
local function free_ours(all, token, kept)
  for _, key in ipairs(all) do
    if not (kept and kept[key]) and redis.call('GET', key) == token then
      redis.call('DEL', key)
    end
  end
end
)";

// Claims, renames and releases append their announcement to the log,
// as a batch of one: the last five ARGV are those of kAppendScript
// after the token.

// ARGV: prefix, token, keys, name, ttl ms, version, 1, seq, batch,
// history, epoch. 1: the name is ours now (the message is appended), 0:
// another's.
inline const std::string kClaimScript =
    std::string(kAppendFunction) + kKeysFunction + R"(
local all = keys(ARGV[1], ARGV[3])
if not free(all, ARGV[2]) then return 0 end
take(all, ARGV[2], ARGV[5])
local list = ARGV[1] .. 'names:' .. ARGV[2]
redis.call('HSET', list, ARGV[4], ARGV[3], '|version', ARGV[6])
redis.call('PEXPIRE', list, ARGV[5])
append(ARGV[1], ARGV[2], ARGV[7], ARGV[8], ARGV[9], ARGV[10], ARGV[11])
return 1
)";

// ARGV: prefix, token, new keys, new name, old keys, old name, ttl ms,
// version, 1, seq, batch, history, epoch. 1: renamed (the old name's
// keys freed where they were ours and are not the new name's), 0: taken.
inline const std::string kRenameScript =
    std::string(kAppendFunction) + kKeysFunction + R"(
local all = keys(ARGV[1], ARGV[3])
if not free(all, ARGV[2]) then return 0 end
take(all, ARGV[2], ARGV[7])
local kept = {}
for _, key in ipairs(all) do kept[key] = true end
free_ours(keys(ARGV[1], ARGV[5]), ARGV[2], kept)
local list = ARGV[1] .. 'names:' .. ARGV[2]
redis.call('HDEL', list, ARGV[6])
redis.call('HSET', list, ARGV[4], ARGV[3], '|version', ARGV[8])
redis.call('PEXPIRE', list, ARGV[7])
append(ARGV[1], ARGV[2], ARGV[9], ARGV[10], ARGV[11], ARGV[12],
       ARGV[13])
return 1
)";

// ARGV: prefix, token, keys, name, version, 1, seq, batch, history,
// epoch.
inline const std::string kReleaseScript =
    std::string(kAppendFunction) + kKeysFunction + R"(
free_ours(keys(ARGV[1], ARGV[3]), ARGV[2])
local list = ARGV[1] .. 'names:' .. ARGV[2]
redis.call('HDEL', list, ARGV[4])
redis.call('HSET', list, '|version', ARGV[5])
append(ARGV[1], ARGV[2], ARGV[6], ARGV[7], ARGV[8], ARGV[9], ARGV[10])
return 1
)";

// ARGV: prefix, token, ttl ms, version, then keys and name of each name.
// Extends each name that is ours, takes each that is free (after a Redis
// restart, or after the others took us for gone) and rebuilds our list;
// a name of which another holds a key is lost, and its keys that were
// ours are freed. One 1 (ours) or 0 (another's) per name.
inline const std::string kRefreshScript = std::string(kKeysFunction) + R"(
local list = ARGV[1] .. 'names:' .. ARGV[2]
local result = {}
for i = 5, #ARGV, 2 do
  local all = keys(ARGV[1], ARGV[i])
  if free(all, ARGV[2]) then
    take(all, ARGV[2], ARGV[3])
    redis.call('HSET', list, ARGV[i + 1], ARGV[i])
    result[#result + 1] = 1
  else
    free_ours(all, ARGV[2])
    redis.call('HDEL', list, ARGV[i + 1])
    result[#result + 1] = 0
  end
end
redis.call('HSET', list, '|version', ARGV[4])
redis.call('PEXPIRE', list, ARGV[3])
return result
)";

// ARGV: prefix, token of a node gone. Frees the names it still holds and
// forgets its last number in the log.
inline const std::string kReapScript = std::string(kKeysFunction) + R"(
local list = ARGV[1] .. 'names:' .. ARGV[2]
local fields = redis.call('HGETALL', list)
for i = 1, #fields, 2 do
  if fields[i] ~= '|version' then
    free_ours(keys(ARGV[1], fields[i + 1]), ARGV[2])
  end
end
redis.call('DEL', list)
redis.call('HDEL', ARGV[1] .. 'seqs', ARGV[2])
return 1
)";

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_SCRIPTS_H_
