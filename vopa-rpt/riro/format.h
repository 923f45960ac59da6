#pragma once

#include <map>
#include <string>

#include "base/fmt.h"

namespace riro {

// Messages with "$1$"-style placeholders, used for the errors of the riro
// layer:
//   riro::format("Parse error, [$1$] expected") << token
// "$n$" takes argument n (an argument never given leaves nothing), "$$" is
// one '$', and a '$' with no later '$' is dropped.
class format {
 public:
  explicit format(const std::string& text);

  // Adds the next argument as a stream writes it.
  template <class T>
  format& operator<<(const T& value) {
    return push_back(vopa::stringify(value));
  }
  // Adds the next argument as it is.
  format& push_back(const std::string& text);

  // The formatted text; the flag has no effect.
  std::string get(bool unused = false) const;

 private:
  std::string m_text;
  std::map<int, std::string> m_arguments;
  int m_next = 1;
};

}  // namespace riro
