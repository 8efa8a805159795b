/*
 * Joins fields into request lines by plain appending, checking nothing, so an empty field still
 * yields a terminated line.
 */
#include "client/requests.h"

std::string UserListQuery() { return "who\n"; }

std::string PrivateRequest(std::string_view remoteName,
                           std::string_view chatMsg) {
  std::string line = "to|";
  // "bob" and "hi" give "to|bob|hi\n\n".
  line.append(remoteName).append("|").append(chatMsg).append("\n\n");
  return line;
}

std::string RenameRequest(std::string_view name) {
  std::string line = "rename|";
  line.append(name).append("\n");
  return line;
}

std::string PublicRequest(std::string_view chatMsg) {
  std::string line(chatMsg);
  line.push_back('\n');
  return line;
}
