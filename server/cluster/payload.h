#ifndef CHAT_SERVER_CLUSTER_PAYLOAD_H_
#define CHAT_SERVER_CLUSTER_PAYLOAD_H_

#include <cstdint>
#include <string>
#include <string_view>

/// The payloads of the envelopes a node sends about its users, written
/// and read here alone, by the sender and every receiver. Fields are
/// joined by "|": no name can hold one, so a "|" ends a name, and the
/// text of a line, last, runs to the end and may hold anything.
/// Envelope::kJoin and kLeft carry the bare name; kHeartbeat and
/// kSkipped carry nothing.
namespace payload {

/// Envelope::kPublic: "FROM|TEXT", or "FROM SENT|TEXT" with the sender's
/// wall clock in milliseconds since 1970 (no name holds a blank), for
/// the time a line takes from node to node.
struct Public {
  std::string from;
  std::string text;
  uint64_t sent_ms = 0;  ///< 0: not stamped
  bool operator==(const Public&) const = default;
};

/// Envelope::kPrivate: "TO|FROM|TEXT".
struct Private {
  std::string to;
  std::string from;
  std::string text;
  bool operator==(const Private&) const = default;
};

/// Envelope::kRename: "OLD|NAME".
struct Rename {
  std::string old;
  std::string name;
  bool operator==(const Rename&) const = default;
};

/// A name as a peer sent it (Envelope::kJoin, kLeft, the names a node
/// lists), cleaned as the fields below are.
std::string Name(std::string_view bytes);

std::string Encode(const Public& p);
std::string Encode(const Private& p);
std::string Encode(const Rename& p);

/// Read a payload; false, with `*p` unchanged, when a field is missing.
/// Whatever Redis is trusted with, what another node sends is cleaned
/// as a user's line is (see CleanText): one line, no controls, no
/// escapes, valid UTF-8; what an honest node sends is kept as it is.
bool Decode(std::string_view text, Public* p);
bool Decode(std::string_view text, Private* p);
bool Decode(std::string_view text, Rename* p);

}  // namespace payload

#endif  // CHAT_SERVER_CLUSTER_PAYLOAD_H_
