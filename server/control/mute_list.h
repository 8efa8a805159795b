#ifndef CHAT_SERVER_CONTROL_MUTE_LIST_H_
#define CHAT_SERVER_CONTROL_MUTE_LIST_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Users whose lines reach nobody until a moment, keyed by the form the
/// room compares names in (so that a rename to a lookalike does not
/// escape). Each is told once. Times are wall-clock seconds, as they are
/// shown; the caller passes them, so that tests step them. Pure.
class MuteList {
 public:
  using Time = std::chrono::sys_seconds;

  /// Mutes `key` until `until`, replacing an earlier mute of it; the user
  /// is to be told again.
  void Mute(std::string key, Time until);
  /// Until when `key` is muted at `now`, if it is.
  std::optional<Time> MutedUntil(std::string_view key, Time now) const;
  /// True the first time it is asked for a mute in force: the moment to
  /// send the user MutedText().
  bool ShouldTell(std::string_view key, Time now);
  /// Forgets the mutes that have run out by `now`.
  void Expire(Time now);
  size_t size() const { return muted_.size(); }
  /// Every mute, by key, with its end.
  std::vector<std::pair<std::string, Time>> List() const;

 private:
  struct Entry {
    Time until;
    bool told = false;
  };
  std::map<std::string, Entry, std::less<>> muted_;
};

/// The one line a muted user is told, without its line feed.
std::string MutedText(MuteList::Time until);

#endif  // CHAT_SERVER_CONTROL_MUTE_LIST_H_
