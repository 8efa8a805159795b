#ifndef CHAT_CLIENT_WORD_INPUT_H_
#define CHAT_CLIENT_WORD_INPUT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "client/byte_source.h"

/// Word input: how every prompt reads one word or one number from the
/// current line of its input.

/// How a read ended. The program mostly goes on with whatever the target
/// holds; the outcome is there for those who care.
enum class ScanOutcome {
  kStored,       ///< a value was read and the line ended
  kExtraText,    ///< a value was read; more text follows on the line
  kEmptyLine,    ///< the line held only blanks
  kEndOfInput,   ///< the input ended before any value
  kNotANumber,   ///< ScanNumber: no number could be read
  kOutOfRange,   ///< ScanNumber: outside the signed 64-bit range
  kStreamError,  ///< reading failed
};

/// The outcome's name, for messages: "stored", "extra text" and so on.
const char* ScanOutcomeName(ScanOutcome outcome);

/// One input that reads take their bytes from, with what carries over
/// from one read to the next. A read must look at the character behind a
/// word or a number to know where the value ends; when it does not use
/// that character, it keeps it here (with any bytes of a malformed
/// sequence that it took behind it), and the next read takes them first,
/// as if they had never left the source. Everything else about a read
/// starts afresh each time.
class WordInput {
 public:
  /// Reads from `source`, which must outlive this.
  explicit WordInput(ByteSource* source) : source_(source) {}
  WordInput(const WordInput&) = delete;
  WordInput& operator=(const WordInput&) = delete;

  /// What the next read takes before anything from the source: the kept
  /// character in UTF-8, then the bytes held behind it. Empty if none.
  std::string Kept() const;

 private:
  friend class WordReader;

  ByteSource* const source_;
  std::optional<char32_t> kept_;  // the character taken and not used
  // Bytes taken behind the first byte of a malformed sequence, not yet
  // decoded. Only continuation bytes and one last byte of any kind are
  // ever held, so three suffice.
  std::array<unsigned char, 3> held_{};
  int held_count_ = 0;
};

/// Reads one word from the current line of `input` into `*target`:
/// blanks (Unicode White_Space) are skipped, a line holding no word
/// leaves `*target` unchanged, and of any text after the word only its
/// first character is looked at, and kept for the next read.
ScanOutcome ScanWord(WordInput* input, std::string* target);

/// Reads one integer literal from the current line of `input` into
/// `*target`, by the same rules as ScanWord. A character that ends a
/// literal too early is kept for the next read as well.
ScanOutcome ScanNumber(WordInput* input, int64_t* target);

/// Reads the rest of the current line of `input`, up to and including its
/// line feed, into `*target`, without the blanks at its two ends. A line
/// holding only blanks leaves `*target` unchanged (kEmptyLine); nothing
/// of the line is kept for the next read.
ScanOutcome ScanLine(WordInput* input, std::string* target);

#endif  // CHAT_CLIENT_WORD_INPUT_H_
