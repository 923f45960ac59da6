#pragma once

#include <string>
#include <utility>

namespace vopa {

// A connection attempt that the server refused, with the text the user is
// shown and a short title for it.
class error_connect {
 public:
  error_connect(std::string title, std::string text)
      : m_title(std::move(title)), m_text(std::move(text)) {}

  const std::string& title() const { return m_title; }
  const std::string& text() const { return m_text; }

 private:
  std::string m_title;
  std::string m_text;
};

}  // namespace vopa
