#ifndef CHAT_TESTSUPPORT_WORD_INPUT_CASES_H_
#define CHAT_TESTSUPPORT_WORD_INPUT_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "client/word_input.h"

/// The word input tables: what one read does with a given input. Read
/// from a descriptor, and typed at the input line, they hold alike.

/// The word a target holds before a read.
inline constexpr char kUnchangedWord[] = "<old>";
/// The number a target holds before a read.
inline constexpr int64_t kUnchangedNumber = 77;

struct WordCase {
  std::string input;
  std::string target;  // afterwards
  ScanOutcome outcome;
  std::string kept;  // for the next read, before the rest
  std::string rest;  // left unread
};

/// ScanWord's cases.
const std::vector<WordCase>& WordCases();

struct NumberCase {
  std::string input;
  int64_t target;  // afterwards
  ScanOutcome outcome;
  std::string kept;
  std::string rest;
};

/// ScanNumber's cases.
const std::vector<NumberCase>& NumberCases();

#endif  // CHAT_TESTSUPPORT_WORD_INPUT_CASES_H_
