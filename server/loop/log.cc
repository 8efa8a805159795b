/*
 * Sends the line and its newline to descriptor 2 together.
 */
#include "server/loop/log.h"

#include "base/fd_io.h"

void Log(const std::string& line) { WriteAll(2, line + "\n"); }
