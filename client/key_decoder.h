#ifndef CHAT_CLIENT_KEY_DECODER_H_
#define CHAT_CLIENT_KEY_DECODER_H_

#include <string>
#include <string_view>
#include <vector>

/// One key the line editor acts on.
struct Key {
  enum Code {
    kChar,         ///< a character to insert: `c`
    kEnter,        ///< CR or LF
    kBackspace,    ///< DEL or ^H
    kDelete,       ///< ESC [ 3 ~
    kControlD,     ///< ^D: delete, or end of input on an empty line
    kLeft,         ///< Left or ^B
    kRight,        ///< Right or ^F
    kUp,           ///< Up or ^P
    kDown,         ///< Down or ^N
    kHome,         ///< Home or ^A
    kEnd,          ///< End or ^E
    kKillToStart,  ///< ^U
    kKillToEnd,    ///< ^K
    kKillWord,     ///< ^W
    kRedraw,       ///< ^L
  };
  Code code;
  char32_t c = 0;

  bool operator==(const Key&) const = default;
};

/// Turns the bytes a terminal sends for the keyboard into keys. Bytes may
/// be split anywhere across reads: an incomplete UTF-8 character or
/// escape sequence is held until its rest comes. Keys and sequences it
/// does not know are swallowed whole, never passed on as text.
///
/// An Esc byte alone cannot be told from the start of a sequence until
/// either more bytes come or a moment passes: while one is pending,
/// TimeoutMs() says how long to wait, and Timeout() resolves it.
/// Between the bracketed paste markers, line feeds and carriage returns
/// are Enter (a pasted CR LF is one), a tab is a blank, and other
/// controls are dropped rather than taken as editing keys.
class KeyDecoder {
 public:
  /// Appends the keys that `bytes` complete to `*keys`.
  void Feed(std::string_view bytes, std::vector<Key>* keys);

  /// How long to wait for more bytes before calling Timeout(), in
  /// milliseconds; -1 when nothing is pending.
  int TimeoutMs() const;

  /// No more bytes came in time: drops a pending Esc or a cut-off
  /// sequence, and ends a paste whose end marker never came.
  void Timeout();

  /// Whether the bytes since the paste start marker are a paste.
  bool InPaste() const { return in_paste_; }

  /// How long a lone Esc is waited on, and a paste without its end.
  static constexpr int kEscapeWaitMs = 50;
  static constexpr int kPasteWaitMs = 1000;

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kMouse };

  void Ground(unsigned char b, std::vector<Key>* keys);
  void Control(unsigned char b, std::vector<Key>* keys);
  void Utf8(unsigned char b, std::vector<Key>* keys);
  void EndCsi(unsigned char final_byte, std::vector<Key>* keys);

  State state_ = State::kGround;
  std::string pending_;  ///< an incomplete UTF-8 character, or CSI bytes
  bool in_paste_ = false;
  bool after_cr_ = false;  ///< the last byte was a CR: a LF joins it
  int mouse_bytes_ = 0;    ///< of an X10 mouse report, still to come
};

#endif  // CHAT_CLIENT_KEY_DECODER_H_
