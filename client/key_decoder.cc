// The keyboard's byte language: UTF-8 text, C0 control keys, and the
// escape sequences terminals send for the other keys (CSI "ESC [ params
// final" and SS3 "ESC O final", the forms xterm, tmux, screen and the
// Linux console use).

#include "client/key_decoder.h"

#include "base/utf8.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kReturn = 0x0D;
constexpr unsigned char kDel = 0x7F;
constexpr char32_t kReplacement = 0xFFFD;

// Longer parameter strings belong to no key we know; they are swallowed
// to their final byte without being kept.
constexpr size_t kMaxParameters = 16;

bool IsControl(unsigned char b) { return b < 0x20 || b == kDel; }

// The keys the cursor keys send, by their final byte, unmodified.
bool CursorKey(unsigned char final_byte, Key::Code* code) {
  switch (final_byte) {
    case 'A':
      *code = Key::kUp;
      return true;
    case 'B':
      *code = Key::kDown;
      return true;
    case 'C':
      *code = Key::kRight;
      return true;
    case 'D':
      *code = Key::kLeft;
      return true;
    case 'H':
      *code = Key::kHome;
      return true;
    case 'F':
      *code = Key::kEnd;
      return true;
  }
  return false;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::vector<Key>* keys) {
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kGround:
        Ground(b, keys);
        break;
      case State::kEscape:
        if (b == '[') {
          state_ = State::kCsi;
          pending_.clear();
        } else if (b == 'O') {
          state_ = State::kSs3;
        } else if (b == kEsc) {
          // The first Esc was alone; this one may begin a sequence.
        } else {
          // Alt with a key: no meaning here. A byte that is not ASCII
          // begins a character, which is kept.
          state_ = State::kGround;
          if (b >= 0x80) Ground(b, keys);
        }
        break;
      case State::kCsi:
        if (b >= 0x20 && b <= 0x3F) {
          if (pending_.size() <= kMaxParameters) pending_.push_back(ch);
        } else if (b == 'M' && pending_.empty()) {
          // An X10 mouse report: button, column and row follow as three
          // raw bytes, any of which may look like a key.
          state_ = State::kMouse;
          mouse_bytes_ = 3;
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kGround;
          EndCsi(b, keys);
          pending_.clear();
        } else {
          // Broken off: the byte counts on its own.
          state_ = State::kGround;
          pending_.clear();
          Ground(b, keys);
        }
        break;
      case State::kMouse:
        if (--mouse_bytes_ == 0) state_ = State::kGround;
        break;
      case State::kSs3:
        state_ = State::kGround;
        if (b >= 0x40 && b <= 0x7E) {
          Key::Code code;
          if (!in_paste_ && CursorKey(b, &code)) keys->push_back({code});
        } else {
          Ground(b, keys);
        }
        break;
    }
  }
}

int KeyDecoder::TimeoutMs() const {
  if (state_ != State::kGround) return kEscapeWaitMs;
  if (in_paste_) return kPasteWaitMs;
  return -1;
}

void KeyDecoder::Timeout() {
  if (state_ != State::kGround) {
    state_ = State::kGround;
    pending_.clear();
    return;
  }
  in_paste_ = false;
}

void KeyDecoder::Ground(unsigned char b, std::vector<Key>* keys) {
  bool joins_cr = after_cr_ && b == kLineFeed;
  after_cr_ = b == kReturn;
  if (joins_cr) return;
  if (!pending_.empty() || b >= 0x80) {
    Utf8(b, keys);
  } else if (b == kEsc) {
    state_ = State::kEscape;
  } else if (IsControl(b)) {
    Control(b, keys);
  } else {
    keys->push_back({Key::kChar, b});
  }
}

void KeyDecoder::Control(unsigned char b, std::vector<Key>* keys) {
  // Inside a paste only the line structure counts.
  if (b == kReturn || b == kLineFeed) {
    keys->push_back({Key::kEnter});
    return;
  }
  if (b == kTab) {
    keys->push_back({Key::kChar, ' '});
    return;
  }
  if (in_paste_) return;
  Key::Code code;
  switch (b) {
    case 0x01:
      code = Key::kHome;
      break;
    case 0x02:
      code = Key::kLeft;
      break;
    case 0x04:
      code = Key::kControlD;
      break;
    case 0x05:
      code = Key::kEnd;
      break;
    case 0x06:
      code = Key::kRight;
      break;
    case 0x08:
    case kDel:
      code = Key::kBackspace;
      break;
    case 0x0B:
      code = Key::kKillToEnd;
      break;
    case 0x0C:
      code = Key::kRedraw;
      break;
    case 0x0E:
      code = Key::kDown;
      break;
    case 0x10:
      code = Key::kUp;
      break;
    case 0x15:
      code = Key::kKillToStart;
      break;
    case 0x17:
      code = Key::kKillWord;
      break;
    default:
      return;
  }
  keys->push_back({code});
}

void KeyDecoder::Utf8(unsigned char b, std::vector<Key>* keys) {
  pending_.push_back(static_cast<char>(b));
  utf8::Decoded d = utf8::Decode(pending_);
  if (d.kind == utf8::Decoded::kIncomplete) return;
  std::string rest = pending_.substr(d.length);
  pending_.clear();
  if (d.kind == utf8::Decoded::kValid) {
    // C1 controls are no text.
    if (d.code_point >= 0xA0) keys->push_back({Key::kChar, d.code_point});
  } else {
    keys->push_back({Key::kChar, kReplacement});
  }
  // A byte that broke a sequence off begins afresh.
  for (char r : rest) Ground(static_cast<unsigned char>(r), keys);
}

void KeyDecoder::EndCsi(unsigned char final_byte, std::vector<Key>* keys) {
  if (final_byte == '~') {
    if (pending_ == "201") {
      in_paste_ = false;
      return;
    }
    if (pending_ == "200") {
      in_paste_ = true;
      return;
    }
    if (in_paste_) return;
    if (pending_ == "1" || pending_ == "7") keys->push_back({Key::kHome});
    if (pending_ == "4" || pending_ == "8") keys->push_back({Key::kEnd});
    if (pending_ == "3") keys->push_back({Key::kDelete});
    return;
  }
  Key::Code code;
  if (in_paste_ || !(pending_.empty() || pending_ == "1")) return;
  if (CursorKey(final_byte, &code)) keys->push_back({code});
}
