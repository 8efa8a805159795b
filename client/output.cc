/*
 * Assembles a whole line before its one Write, so the other flow's text cannot split it.
 */
#include "client/output.h"

#include <string>

void Output::PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  Write(line);
}

void Output::PrintErrorLine(std::string_view label, const Status& error) {
  std::string line;
  // Two more bytes: the blank and the line feed.
  line.reserve(label.size() + error.message().size() + 2);
  line.append(label).append(" ").append(error.message()).push_back('\n');
  Write(line);
}
