#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vopa {

// A null-terminated array of C strings over strings it owns, in the form
// execve takes an argument vector or an environment. Moving it keeps the
// pointers valid (the strings' storage moves with it); copying is not
// allowed.
class string_array {
 public:
  string_array() : m_pointers{nullptr} {}
  explicit string_array(std::vector<std::string> strings) : m_strings(std::move(strings)) {
    m_pointers.reserve(m_strings.size() + 1);
    for (std::string& s : m_strings) m_pointers.push_back(s.data());
    m_pointers.push_back(nullptr);
  }
  string_array(string_array&&) = default;
  string_array& operator=(string_array&&) = default;
  string_array(const string_array&) = delete;
  string_array& operator=(const string_array&) = delete;

  char* const* get() const { return m_pointers.data(); }

 private:
  std::vector<std::string> m_strings;
  std::vector<char*> m_pointers;
};

}  // namespace vopa
