#ifndef CHAT_SERVER_RULES_FIRST_BYTES_H_
#define CHAT_SERVER_RULES_FIRST_BYTES_H_

#include <string_view>

/// What a connection's first bytes say about the client, so that a client
/// at the wrong port is told at once: a TLS client's first bytes are a
/// handshake record, a plain chat client's are text. Pure.
enum class FirstBytes {
  kTooFew,     ///< nothing to tell yet: what came fits a handshake so far
  kTlsRecord,  ///< the header of a TLS handshake record
  kNotTls,     ///< anything else
};

/// Judges the first bytes a connection sent (any number of them): a TLS
/// handshake record header is content type 22, version 3.0 to 3.4, and a
/// length from 1 to 2^14 + 2048.
FirstBytes KindOfFirstBytes(std::string_view first);

/// The one line for a plain client on the TLS port, without its line
/// feed.
inline constexpr std::string_view kSpeaksTlsText =
    "this port speaks TLS: connect with TLS, for instance chat-client -tls";

#endif  // CHAT_SERVER_RULES_FIRST_BYTES_H_
