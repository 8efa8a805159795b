// FlagSet::Parse with the program's two options on argument vectors from
// the fuzzer (the input split at zero bytes): the outcome, its message
// and the stored values must be what the option rules give, worked out
// here on their own; the message must have one of the four known forms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/integer_literal.h"
#include "base/quote.h"
#include "fuzz/check.h"
#include "fuzz/reference_literal.h"

namespace {

// Caps the vector at 32 words; whatever the input holds beyond them is dropped, not tested.
constexpr size_t kMaxArgs = 32;
constexpr char kDefaultIp[] = "127.0.0.1";
constexpr int64_t kDefaultPort = 8888;

using Kind = FlagSet::Outcome::Kind;

struct Expected {
  Kind kind = Kind::kParsed;
  std::string message;
  std::string ip = kDefaultIp;
  int64_t port = kDefaultPort;
  // Views the bytes that `args` points into, so it is valid only while the fuzzer's input is.
  // Stays empty when no -port value was accepted.
  std::optional<std::string_view> last_port;  // the last -port value given
};

// What parsing `args` must give with the options ip and port.
Expected Reference(const std::vector<std::string_view>& args) {
  Expected e;
  // Returns a copy of `e` that still carries values stored by earlier options; the caller compares
  // those only for kParsed.
  auto fail = [&e](std::string message) {
    e.kind = Kind::kError;
    e.message = std::move(message);
    return e;
  };
  size_t next = 0;
  while (next < args.size()) {
    std::string_view arg = args[next++];
    // Options end at a word that is none, at "-" alone and after "--".
    if (!arg.starts_with('-') || arg == "-" || arg == "--") break;
    // Both "-port" and "--port" become "port", while "---port" leaves "-port" and is refused just
    // below.
    std::string_view spelled = arg.substr(arg.starts_with("--") ? 2 : 1);
    if (spelled.empty() || spelled.starts_with('-') ||
        spelled.starts_with('=')) {
      return fail("bad flag syntax: " + std::string(arg));
    }
    // Only the first '=' separates, so "-ip=a=b" gives the name "ip" and the value "a=b". Without
    // one, substr(0, npos) takes the whole word as the name.
    size_t equals = spelled.find('=');
    std::string name(spelled.substr(0, equals));
    // Unset differs from empty: "-ip=" stores an empty ip, while "-ip" goes on to take the next
    // word.
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = spelled.substr(equals + 1);

    // Names are judged before a value is sought, so "-h=1" is still help and an unknown last word
    // is reported as not defined, not as lacking an argument.
    if (name != "ip" && name != "port") {
      if (name == "h" || name == "help") {
        e.kind = Kind::kHelp;
        return e;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (next == args.size()) return fail("flag needs an argument: -" + name);
      // The next word is taken whatever it looks like: "-ip -port" stores "-port" as the ip.
      value = args[next++];
    }
    if (name == "ip") {
      e.ip = std::string(*value);
      continue;
    }
    // An empty value, as in "-port=", has no digits and so is a syntax error.
    LiteralMeaning meaning = ReferenceLiteral(*value);
    if (meaning.error != LiteralError::kNone) {
      return fail("invalid value " + Quote(*value) + " for flag -port: " +
                  (meaning.error == LiteralError::kSyntax
                       ? "parse error"
                       : "value out of range"));
    }
    e.port = meaning.value;
    e.last_port = *value;
  }
  return e;
}

bool HasKnownForm(std::string_view message) {
  if (message.starts_with("bad flag syntax: ") ||
      message.starts_with("flag provided but not defined: -") ||
      message.starts_with("flag needs an argument: -")) {
    return true;
  }
  // The quoted value in the middle varies, so only the fixed text on either side of it is matched.
  return message.starts_with("invalid value \"") &&
         (message.ends_with("\" for flag -port: parse error") ||
          message.ends_with("\" for flag -port: value out of range"));
}

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kParsed:
      return "parsed";
    case Kind::kHelp:
      return "help";
    case Kind::kError:
      return "error";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!input.empty() && args.size() < kMaxArgs) {
    // A zero byte ends a word, so "a\0" gives one word, "a\0\0b" gives "a", "" and "b", and empty
    // input gives none.
    size_t end = input.find('\0');
    args.push_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  std::string described = "args:";
  for (std::string_view arg : args) described += " " + Quote(arg);

  std::string ip;
  int64_t port;
  FlagSet flags;
  flags.String(&ip, "ip", kDefaultIp, "server address");
  flags.Int(&port, "port", kDefaultPort, "server port");
  const FlagSet::Outcome got = flags.Parse(args);
  const Expected want = Reference(args);

  Check(got.kind == Kind::kParsed || got.kind == Kind::kHelp ||
            got.kind == Kind::kError,
        described + ": no outcome kind");
  Check(got.kind != Kind::kError || HasKnownForm(got.message),
        described + ": message of no known form: " + Quote(got.message));
  Check(got.kind == want.kind && got.message == want.message,
        described + ": got " + Name(got.kind) + " " + Quote(got.message) +
            ", expected " + Name(want.kind) + " " + Quote(want.message));
  if (got.kind == Kind::kParsed) {
    Check(ip == want.ip && port == want.port,
          described + ": stored ip " + Quote(ip) + " port " +
              std::to_string(port) + ", expected " + Quote(want.ip) + " port " +
              std::to_string(want.port));
    // Ties the stored port to ParseIntegerLiteral as well, so that the flag parser, the literal
    // parser and the reference must all agree.
    if (want.last_port) {
      int64_t value = 0;
      Check(
          ParseIntegerLiteral(*want.last_port, &value) == LiteralError::kNone &&
              value == port,
          described + ": port disagrees with its literal");
    }
  }

  // The first word doubles as the program name here, which puts arbitrary bytes into the heading.
  const std::string_view program = args.empty() ? "" : args[0];
  const std::vector<std::string> usage = flags.Usage(program);
  // The size is tested first because the indexing after it relies on three entries. The defaults
  // expected are the registered ones, even after a parse that stored other values.
  Check(usage.size() == 3 && usage[0].starts_with("Usage of ") &&
            usage[0] == "Usage of " + std::string(program) + ":\n" &&
            usage[1].starts_with("  -ip string\n") &&
            usage[1].ends_with(" (default \"127.0.0.1\")\n") &&
            usage[2].starts_with("  -port int\n") &&
            usage[2].ends_with(" (default 8888)\n"),
        described + ": usage listing out of shape");
  return 0;
}
