#ifndef CHAT_SERVER_CLUSTER_CLUSTER_SCRIPTS_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_SCRIPTS_H_

/// The Lua scripts a cluster node runs in Redis, each in one round trip.
// Each script builds its keys from the prefix it is given, so that one
// Redis serves several rooms. Names are checked against their owner's
// token before anything is changed: a plain DEL could free a name that
// another node holds by now.

// A name is claimed under its key (NameKey(): "Bob" and "bob" are one
// name); a node's list maps each of its users' names, as they are shown,
// to that key.

// ARGV: prefix, token, key, name, ttl ms, version, channel, message.
// 1: the name is ours now (the message is published), 0: another's.
inline constexpr char kClaimScript[] = R"(
local key = ARGV[1] .. 'name:' .. ARGV[3]
local owner = redis.call('GET', key)
if owner and owner ~= ARGV[2] then return 0 end
redis.call('SET', key, ARGV[2], 'PX', ARGV[5])
local list = ARGV[1] .. 'names:' .. ARGV[2]
redis.call('HSET', list, ARGV[4], ARGV[3], '|version', ARGV[6])
redis.call('PEXPIRE', list, ARGV[5])
redis.call('PUBLISH', ARGV[7], ARGV[8])
return 1
)";

// ARGV: prefix, token, new key, new name, old key, old name, ttl ms,
// version, channel, message. 1: renamed (the old name freed if it was
// ours and is not the new one in another case), 0: taken.
inline constexpr char kRenameScript[] = R"(
local key = ARGV[1] .. 'name:' .. ARGV[3]
local owner = redis.call('GET', key)
if owner and owner ~= ARGV[2] then return 0 end
redis.call('SET', key, ARGV[2], 'PX', ARGV[7])
local old = ARGV[1] .. 'name:' .. ARGV[5]
if old ~= key and redis.call('GET', old) == ARGV[2] then
  redis.call('DEL', old)
end
local list = ARGV[1] .. 'names:' .. ARGV[2]
redis.call('HDEL', list, ARGV[6])
redis.call('HSET', list, ARGV[4], ARGV[3], '|version', ARGV[8])
redis.call('PEXPIRE', list, ARGV[7])
redis.call('PUBLISH', ARGV[9], ARGV[10])
return 1
)";

// ARGV: prefix, token, key, name, version, channel, message.
inline constexpr char kReleaseScript[] = R"(
local key = ARGV[1] .. 'name:' .. ARGV[3]
if redis.call('GET', key) == ARGV[2] then redis.call('DEL', key) end
local list = ARGV[1] .. 'names:' .. ARGV[2]
redis.call('HDEL', list, ARGV[4])
redis.call('HSET', list, '|version', ARGV[5])
redis.call('PUBLISH', ARGV[6], ARGV[7])
return 1
)";

// ARGV: prefix, token, ttl ms, version, then key and name of each name.
// Extends each name that is ours, takes each that is free (after a Redis
// restart, or after the others took us for gone) and rebuilds our list.
// One 1 (ours) or 0 (another's) per name.
inline constexpr char kRefreshScript[] = R"(
local list = ARGV[1] .. 'names:' .. ARGV[2]
local result = {}
for i = 5, #ARGV, 2 do
  local key = ARGV[1] .. 'name:' .. ARGV[i]
  local owner = redis.call('GET', key)
  if owner and owner ~= ARGV[2] then
    result[#result + 1] = 0
    redis.call('HDEL', list, ARGV[i + 1])
  else
    redis.call('SET', key, ARGV[2], 'PX', ARGV[3])
    redis.call('HSET', list, ARGV[i + 1], ARGV[i])
    result[#result + 1] = 1
  end
end
redis.call('HSET', list, '|version', ARGV[4])
redis.call('PEXPIRE', list, ARGV[3])
return result
)";

// ARGV: prefix, token of a node gone. Frees the names it still holds.
inline constexpr char kReapScript[] = R"(
local list = ARGV[1] .. 'names:' .. ARGV[2]
local fields = redis.call('HGETALL', list)
for i = 1, #fields, 2 do
  if fields[i] ~= '|version' then
    local key = ARGV[1] .. 'name:' .. fields[i + 1]
    if redis.call('GET', key) == ARGV[2] then redis.call('DEL', key) end
  end
end
redis.call('DEL', list)
return 1
)";

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_SCRIPTS_H_
