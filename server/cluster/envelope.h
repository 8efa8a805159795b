#ifndef CHAT_SERVER_CLUSTER_ENVELOPE_H_
#define CHAT_SERVER_CLUSTER_ENVELOPE_H_

#include <cstdint>
#include <string>
#include <string_view>

/// What every message between the servers of a shared room carries:
/// "TOKEN SEQ KIND VERSION PAYLOAD", space-separated but for the payload,
/// which runs to the end and may hold anything.
struct Envelope {
  std::string token;     ///< the sending node: "IP:port/incarnation"
  uint64_t seq = 0;      ///< counts the sender's messages
  std::string kind;      ///< one of the kinds below
  uint64_t version = 0;  ///< of the sender's user list
  std::string payload;
  bool operator==(const Envelope&) const = default;

  static constexpr std::string_view kHeartbeat = "hb";  ///< no payload
  // The payload of each kind is written and read in payload.h.
  static constexpr std::string_view kPublic = "msg";  ///< payload::Public
  static constexpr std::string_view kPrivate = "to";  ///< payload::Private
  static constexpr std::string_view kJoin = "join";   ///< "NAME"
  static constexpr std::string_view kLeft = "left";   ///< "NAME"
  static constexpr std::string_view kRename = "ren";  ///< payload::Rename
  /// A change that was numbered but not made (a rename refused): the
  /// others need not wait for it. No payload.
  static constexpr std::string_view kSkipped = "skip";
};

std::string EncodeEnvelope(const Envelope& envelope);

/// Reads a message; false when it is malformed: a field missing, a
/// number that is not decimal digits or does not fit, an empty token or
/// kind. Whatever sent it, nothing malformed is acted on.
bool ParseEnvelope(std::string_view text, Envelope* envelope);

/// Splits the text before the first `sep` off `*rest` into `*head`;
/// false, with nothing changed, when there is no `sep`. The envelope and
/// the payloads (payload.h) are read with it.
bool CutField(std::string_view* rest, char sep, std::string_view* head);

#endif  // CHAT_SERVER_CLUSTER_ENVELOPE_H_
