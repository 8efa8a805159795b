#ifndef CHAT_FUZZ_SCAN_MODEL_H_
#define CHAT_FUZZ_SCAN_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/console.h"

/// A second account of ScanWord and ScanNumber on a file, written from
/// their rules alone: given the file's contents and its offset, what one
/// read returns, what it stores and where it leaves the offset.

/// What one read does.
struct ScanPrediction {
  ScanOutcome outcome = ScanOutcome::kEndOfInput;
  bool stores = false;  ///< whether the target receives a value
  std::string word;     ///< the word stored, for a word read
  int64_t number = 0;   ///< the number stored, for a number read
  size_t offset = 0;    ///< the file offset afterwards
};

class ScanModel {
 public:
  /// Models reads of a file that holds `contents`, which must outlive
  /// the model.
  explicit ScanModel(std::string_view contents);

  /// What ScanWord does with the file offset at `offset`.
  ScanPrediction Word(size_t offset) const;

  /// What ScanNumber does with the file offset at `offset`.
  ScanPrediction Number(size_t offset) const;

 private:
  /// The character that begins at one byte position.
  struct Unit {
    char32_t c;        // U+FFFD for a byte of no well-formed sequence
    bool whole;        // c is well-formed here, not a replacement
    size_t next;       // where the character after it begins
    size_t read_upto;  // the file offset once it has been read
  };

  /// Walks the characters of one read; see scan_model.cc.
  class Walk;

  std::string_view contents_;
  std::vector<Unit> units_;  // one per byte position
};

/// Whether `word` is what a stored word must be: not empty, well-formed
/// UTF-8, and without a blank.
bool IsProperWord(std::string_view word);

#endif  // CHAT_FUZZ_SCAN_MODEL_H_
