#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// The JSON that the relay's "cmd" commands take on standard input: one
// object whose members are strings ({"disconnect":"30"}), or, for features,
// objects of strings ({"desktop":{"quality":"high"}}). Strings take the
// escapes \" \\ \/ \b \f \n \r \t and \uXXXX (surrogate pairs joined; the
// text is UTF-8). Blanks between tokens are allowed; nothing may follow the
// object; a member that repeats keeps its last value. Any other JSON (numbers,
// arrays, deeper nesting) is refused: the error text says why.
struct command_json {
  using strings = std::map<std::string, std::string>;
  using objects = std::map<std::string, strings>;

  static std::optional<strings> parse_strings(std::string_view text, std::string& error);
  static std::optional<objects> parse_objects(std::string_view text, std::string& error);
};

}  // namespace standin
