/*
 * Parses command lines against a table of registered options and builds their usage listing.
 * String, Int and Bool store the default at once and hand Add a Flag with one storage pointer set;
 * which one it is tells Parse and Usage the option's type. Parse writes values through these
 * pointers, so the storages must still exist when it runs. ParseOrExit wraps Parse and turns a
 * help request or an error into Refuse, which ends the process.
 */
#include "base/flags.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/fd_io.h"
#include "base/integer_literal.h"
#include "base/quote.h"

namespace {

FlagSet::Outcome Error(std::string message) {
  return {FlagSet::Outcome::kError, std::move(message), 0};
}

// The spellings of a switch's value, as other command-line tools of this
// style accept them.
bool ParseSwitch(std::string_view text, bool* value) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) {
      *value = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) {
      *value = false;
      return true;
    }
  }
  return false;
}

}  // namespace

void FlagSet::String(std::string* storage, std::string name,
                     std::string default_value, std::string usage) {
  *storage = default_value;
  Flag flag;
  flag.name = std::move(name);
  flag.usage = std::move(usage);
  flag.text = storage;
  // Quoted, so that an empty default still shows in the listing, as (default "").
  flag.default_text = Quote(default_value);
  Add(std::move(flag));
}

void FlagSet::Int(int64_t* storage, std::string name, int64_t default_value,
                  std::string usage) {
  *storage = default_value;
  Flag flag;
  flag.name = std::move(name);
  flag.usage = std::move(usage);
  flag.integer = storage;
  flag.default_text = std::to_string(default_value);
  Add(std::move(flag));
}

void FlagSet::Bool(bool* storage, std::string name, std::string usage) {
  *storage = false;
  Flag flag;
  flag.name = std::move(name);
  flag.usage = std::move(usage);
  flag.boolean = storage;
  Add(std::move(flag));
}

void FlagSet::Add(Flag flag) {
  if (Find(flag.name) != nullptr) {
    // Two options of one name would make the later one unreachable.
    WriteAll(2, "flag redefined: " + flag.name + "\n");
    std::abort();
  }
  flags_.push_back(std::move(flag));
}

// The pointer leads into flags_, so a later Add, which may reallocate the vector, can invalidate
// it.
const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// Values are stored as they are met: an error leaves the options before it already changed, and an
// option given twice keeps its last value.
FlagSet::Outcome FlagSet::Parse(
    const std::vector<std::string_view>& args) const {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An empty argument also ends the options here, and the size test keeps arg[1] below in range.
    if (arg.size() < 2 || arg[0] != '-') return {Outcome::kParsed, {}, i};
    if (arg == "--") return {Outcome::kParsed, {}, i + 1};
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    // Refuses a third dash ("---x") and a missing name ("-=5").
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error("bad flag syntax: " + std::string(arg));
    }

    bool has_value = false;
    std::string_view value;
    // Only the first "=" splits, so "-name=a=b" gives the value "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const Flag* flag = Find(name);
    // Registered names are looked up first, so a program may define its own "h" or "help".
    if (flag == nullptr) {
      if (name == "h" || name == "help") return {Outcome::kHelp, {}, 0};
      return Error("flag provided but not defined: -" + std::string(name));
    }
    if (flag->boolean != nullptr) {
      // A switch never takes the next argument: "-version 1" is the
      // switch and a word.
      if (!has_value) {
        *flag->boolean = true;
      } else if (!ParseSwitch(value, flag->boolean)) {
        return Error("invalid boolean value " + Quote(value) + " for -" +
                     std::string(name) + ": parse error");
      }
      continue;
    }
    if (!has_value) {
      // The next argument is the value whatever it looks like, so that
      // "-ip -x" can name a host that begins with a dash.
      if (i + 1 == args.size()) {
        return Error("flag needs an argument: -" + std::string(name));
      }
      // Stepping i here keeps the loop from reading the value as an option.
      value = args[++i];
    }

    if (flag->text != nullptr) {
      *flag->text = std::string(value);
      continue;
    }
    // Goes through a local, so the storage changes only when the literal converts.
    int64_t number;
    switch (ParseIntegerLiteral(value, &number)) {
      case LiteralError::kNone:
        *flag->integer = number;
        break;
      case LiteralError::kSyntax:
        return Error("invalid value " + Quote(value) + " for flag -" +
                     std::string(name) + ": parse error");
      case LiteralError::kRange:
        return Error("invalid value " + Quote(value) + " for flag -" +
                     std::string(name) + ": value out of range");
    }
  }
  return {Outcome::kParsed, {}, args.size()};
}

std::vector<std::string> FlagSet::Usage(std::string_view program) const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  // Sorts pointers, which leaves flags_ itself in order of registration.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::vector<std::string> pieces;
  pieces.push_back("Usage of " + std::string(program) + ":\n");
  for (const Flag* flag : sorted) {
    // A switch shows no type word and, being false until given, no
    // default; a one-letter switch keeps its text on the same line.
    if (flag->boolean != nullptr) {
      std::string head = "  -" + flag->name;
      // The head of a one-letter switch, such as "  -v", is exactly 4 characters: two spaces, the
      // dash and the letter.
      pieces.push_back(head + (head.size() <= 4 ? "\t" : "\n    \t") +
                       flag->usage + "\n");
      continue;
    }
    pieces.push_back("  -" + flag->name + " " +
                     (flag->text != nullptr ? "string" : "int") + "\n    \t" +
                     flag->usage + " (default " + flag->default_text + ")\n");
  }
  return pieces;
}

int FlagSet::ParseOrExit(int argc, char** argv) const {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Outcome outcome = Parse(args);
  if (outcome.kind == Outcome::kParsed) {
    // Parse counts from argv[1], so the program's name is added back: for "prog -ip x word", rest
    // is 2 and the result 3. With argc 0 there is no name to add.
    return static_cast<int>(outcome.rest) + (argc > 0 ? 1 : 0);
  }
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  // A help request arrives with an empty message, so Refuse prints the listing alone. Refuse does
  // not return, hence no return statement here.
  Refuse(program, outcome.message);
}

void FlagSet::Refuse(const char* program, std::string_view message) const {
  // Straight to the descriptor, one write per line, so that nothing is
  // left in a buffer when the process ends.
  if (!message.empty()) WriteAll(2, std::string(message) + "\n");
  for (const std::string& piece : Usage(program)) WriteAll(2, piece);
  std::exit(2);
}
