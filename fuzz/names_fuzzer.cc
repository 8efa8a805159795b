// NameProblem and NameKeys on any bytes: a name the rules accept has
// keys, none of them empty or holding the "|" or ":" that no chosen name
// may fold to, and the same name always has the same keys; a refusal is
// one line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "server/rules/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string problem = NameProblem(name);
  std::vector<std::string> keys = NameKeys(name);
  Check(!keys.empty() && keys[0] == NameKey(name), "NameKey first");
  Check(keys == NameKeys(name), "the same keys twice");
  if (!problem.empty()) {
    Check(
        problem.find('\n') == std::string::npos && problem.starts_with("name "),
        "a refusal is one line about the name: " + problem);
    return 0;
  }
  for (const std::string& key : keys) {
    Check(!key.empty(), "an accepted name has a key");
    Check(key.find('|') == std::string::npos &&
              key.find(':') == std::string::npos,
          "an accepted name folds to no \"|\" or \":\": " + key);
  }
  return 0;
}
