#ifndef CHAT_SERVER_LOOP_LOG_H_
#define CHAT_SERVER_LOOP_LOG_H_

#include <string>

/// Writes one line to the server's log, standard error.
void Log(const std::string& line);

#endif  // CHAT_SERVER_LOOP_LOG_H_
