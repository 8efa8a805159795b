#ifndef CHAT_FUZZ_WORD_INPUT_MODEL_H_
#define CHAT_FUZZ_WORD_INPUT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/word_input.h"

/// A second account of ScanWord and ScanNumber on a file, written from
/// their rules alone: given the file's contents and where a read begins,
/// what it returns, what it stores, what it keeps for the next read and
/// where it leaves the file offset.

/// Where a read begins: at the character it takes first, with the file
/// offset at or behind it. The offset is ahead when the read before kept
/// a character (and any bytes held behind it) that it took from the file.
struct ScanPosition {
  size_t at = 0;      ///< the byte position of the first character
  size_t offset = 0;  ///< the file offset
};

/// What one read does.
struct ScanPrediction {
  ScanOutcome outcome = ScanOutcome::kEndOfInput;
  bool stores = false;  ///< whether the target receives a value
  std::string word;     ///< the word stored, for a word read
  int64_t number = 0;   ///< the number stored, for a number read
  ScanPosition next;    ///< where the next read begins
};

class ScanModel {
 public:
  /// Models reads of a file that holds `contents`, which must outlive
  /// the model.
  explicit ScanModel(std::string_view contents);

  /// What ScanWord does when it begins at `from`.
  ScanPrediction Word(ScanPosition from) const;

  /// What ScanNumber does when it begins at `from`.
  ScanPrediction Number(ScanPosition from) const;

  /// What the input keeps at `position` for the next read, as
  /// WordInput::Kept shows it: the character at `position.at` in UTF-8
  /// and the bytes behind it up to the offset; empty if they meet.
  std::string Kept(ScanPosition position) const;

 private:
  /// The character that begins at one byte position.
  struct Unit {
    char32_t c;        // U+FFFD for a byte of no well-formed sequence
    bool whole;        // c is well-formed here, not a replacement
    size_t next;       // where the character after it begins
    size_t read_upto;  // the file offset once it has been read
  };

  /// Walks the characters of one read; see word_input_model.cc.
  class Walk;

  std::string_view contents_;
  std::vector<Unit> units_;  // one per byte position
};

/// Whether `word` is what a stored word must be: not empty, well-formed
/// UTF-8, and without a blank.
bool IsProperWord(std::string_view word);

#endif  // CHAT_FUZZ_WORD_INPUT_MODEL_H_
