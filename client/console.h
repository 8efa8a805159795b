#ifndef CHAT_CLIENT_CONSOLE_H_
#define CHAT_CLIENT_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

/// The console: lines of the program's own and raw chunks on standard
/// output, words and numbers from standard input.

/// Makes a write to a standard output that has no reader end the process
/// by SIGPIPE, as by default, even if the process was started with that
/// signal ignored or blocked. Call before any other thread starts.
void RestoreBrokenPipeSignal();

/// Whether standard output is a terminal.
bool OutputIsTerminal();

/// Writes `data` to standard output in one exclusive, whole write: the
/// standard-output lock is held until every byte is out. Returns false if
/// the write failed. Both flows write standard output only through here.
bool WriteOutput(std::string_view data);

/// Writes `text` and a line feed as one write.
void PrintLine(std::string_view text);

/// Writes `label`, one blank, the error's text and a line feed as one
/// write.
void PrintErrorLine(std::string_view label, const Status& error);

/// How a read from the console ended. The program mostly goes on with
/// whatever the target holds; the outcome is there for those who care.
enum class ScanOutcome {
  kStored,       ///< a value was read and the line ended
  kExtraText,    ///< a value was read; one character behind it was taken
  kEmptyLine,    ///< the line held only blanks
  kEndOfInput,   ///< the input ended before any value
  kNotANumber,   ///< ScanNumber: no number could be read
  kOutOfRange,   ///< ScanNumber: outside the signed 64-bit range
  kStreamError,  ///< reading failed
};

/// The outcome's name, for messages: "stored", "extra text" and so on.
const char* ScanOutcomeName(ScanOutcome outcome);

/// Reads one word from the current line of descriptor `fd` into
/// `*target`: blanks (Unicode White_Space) are skipped, a line holding no
/// word leaves `*target` unchanged, and of any text after the word only
/// the first character that is not a blank is taken. Input is read one
/// byte per system call, so everything not taken stays for the next read
/// or the next process.
ScanOutcome ScanWord(int fd, std::string* target);

/// Reads one integer literal from the current line of `fd` into
/// `*target`, by the same rules as ScanWord.
ScanOutcome ScanNumber(int fd, int64_t* target);

/// The same, from standard input.
inline ScanOutcome ScanWord(std::string* target) { return ScanWord(0, target); }
inline ScanOutcome ScanNumber(int64_t* target) { return ScanNumber(0, target); }

#endif  // CHAT_CLIENT_CONSOLE_H_
