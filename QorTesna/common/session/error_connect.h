#pragma once

// Temporary: the interface this header will have, so that the connection
// step builds until the real header lands.

#include <string>
#include <utility>

namespace vopa {

// A code request the server refused: a title and the text the user is shown.
class error_connect {
 public:
  error_connect(std::string title_text, std::string user_text)
      : title(std::move(title_text)), text(std::move(user_text)) {}

  std::string title;
  std::string text;
};

}  // namespace vopa
