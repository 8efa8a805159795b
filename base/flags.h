#ifndef CHAT_BASE_FLAGS_H_
#define CHAT_BASE_FLAGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A set of command-line options: each is registered with its storage,
/// default and help text, then the arguments are parsed in one go.
///
/// Forms: -name value, -name=value, --name value, --name=value. Parsing
/// stops at the first argument that does not begin with "-", at "-"
/// alone, and after "--", which is consumed. -h and -help (not
/// registered) ask for the usage listing. A switch (Bool) takes no
/// separate value: -name sets it, -name=false clears it.
class FlagSet {
 public:
  /// Registers a text option; stores `default_value` in `*storage` now.
  void String(std::string* storage, std::string name, std::string default_value,
              std::string usage);

  /// Registers an integer option (integer literal syntax); stores
  /// `default_value` in `*storage` now.
  void Int(int64_t* storage, std::string name, int64_t default_value,
           std::string usage);

  /// Registers a switch, false until given; -name sets it, and
  /// -name=VALUE takes 1, 0, t, f, true, false (also in capitals).
  void Bool(bool* storage, std::string name, std::string usage);

  struct Outcome {
    enum Kind { kParsed, kHelp, kError } kind = kParsed;
    /// For kError: the message line, without its line feed.
    std::string message;
    /// For kParsed: the index of the first argument left unparsed (the
    /// number of arguments when none is), for a program that takes
    /// arguments of its own or refuses them.
    size_t rest = 0;
  };

  /// Parses `args` (the arguments after the program's name) into the
  /// storages. Pure: prints nothing.
  Outcome Parse(const std::vector<std::string_view>& args) const;

  /// The usage listing for `program`, as the pieces that are written to
  /// the terminal one write each: the "Usage of" line, then the two lines
  /// of each option in ascending byte order of the names.
  std::vector<std::string> Usage(std::string_view program) const;

  /// Parses argv[1..]; on a help request or an error writes the message
  /// line (if any) and the usage listing to standard error and ends the
  /// process with status 2. Returns the index in argv of the first
  /// argument left unparsed, argc when none is.
  int ParseOrExit(int argc, char** argv) const;

  /// Writes `message` and the usage listing for `program` to standard
  /// error and ends the process with status 2, as a refused command line
  /// does: for a program's own checks after parsing.
  [[noreturn]] void Refuse(const char* program, std::string_view message) const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string* text = nullptr;  // storage of a text option
    int64_t* integer = nullptr;   // storage of an integer option
    bool* boolean = nullptr;      // storage of a switch
    std::string default_text;     // the default as the listing shows it
  };

  /// Adds `flag`; a name registered twice is a programming error.
  void Add(Flag flag);

  /// The option called `name`, or null.
  const Flag* Find(std::string_view name) const;

  std::vector<Flag> flags_;
};

#endif  // CHAT_BASE_FLAGS_H_
