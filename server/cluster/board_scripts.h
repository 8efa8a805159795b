#ifndef CHAT_SERVER_CLUSTER_BOARD_SCRIPTS_H_
#define CHAT_SERVER_CLUSTER_BOARD_SCRIPTS_H_

/// The Lua scripts that keep the operators' bans and mutes of a shared
/// room in Redis. Each ban or mute is a key of its own, so that Redis
/// expires it by itself (PX), whatever the nodes' clocks say; a set per
/// kind lists them, since keys cannot be listed cheaply, and is pruned
/// of the expired as it is read. Every change rings 'changed' on the
/// room's 'ops' channel: the nodes read the whole board again.

// ARGV: prefix, kind ('ban' or 'mute'), member (a mask, a name's key),
// value, milliseconds to live (0: until lifted).
inline constexpr char kPinScript[] = R"(
local key = ARGV[1] .. ARGV[2] .. ':' .. ARGV[3]
if tonumber(ARGV[5]) > 0 then
  redis.call('SET', key, ARGV[4], 'PX', ARGV[5])
else
  redis.call('SET', key, ARGV[4])
end
redis.call('SADD', ARGV[1] .. ARGV[2] .. 's', ARGV[3])
redis.call('PUBLISH', ARGV[1] .. 'ops', 'changed')
return 1
)";

// ARGV: prefix, kind, member. Answer: 1 lifted, 0 there was none.
inline constexpr char kUnpinScript[] = R"(
local n = redis.call('DEL', ARGV[1] .. ARGV[2] .. ':' .. ARGV[3])
redis.call('SREM', ARGV[1] .. ARGV[2] .. 's', ARGV[3])
if n > 0 then redis.call('PUBLISH', ARGV[1] .. 'ops', 'changed') end
return n
)";

// ARGV: prefix. Answer: KIND, MEMBER, VALUE, milliseconds left (-1:
// until lifted), for every ban, then every mute.
inline constexpr char kReadBoardScript[] = R"(
local out = {}
for _, kind in ipairs({'ban', 'mute'}) do
  local index = ARGV[1] .. kind .. 's'
  for _, member in ipairs(redis.call('SMEMBERS', index)) do
    local key = ARGV[1] .. kind .. ':' .. member
    local value = redis.call('GET', key)
    if value then
      table.insert(out, kind)
      table.insert(out, member)
      table.insert(out, value)
      table.insert(out, redis.call('PTTL', key))
    else
      redis.call('SREM', index, member)
    end
  end
end
return out
)";

#endif  // CHAT_SERVER_CLUSTER_BOARD_SCRIPTS_H_
