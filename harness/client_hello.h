#ifndef CHAT_HARNESS_CLIENT_HELLO_H_
#define CHAT_HARNESS_CLIENT_HELLO_H_

#include <string>

#include "base/status.h"

/// The first bytes a TLS client of this machine's OpenSSL sends, its
/// whole hello in one record, for tests and benchmarks that play a
/// client which then says nothing more.
Status MakeClientHello(std::string* hello);

#endif  // CHAT_HARNESS_CLIENT_HELLO_H_
