#include "tools/console/session_code_check.h"

namespace qor_console {
namespace {

// Arguments this long name the sibling product's connection, not a code.
constexpr std::size_t code_size_limit = 12;

}  // namespace

std::string session_code_problem(const std::string& code) {
  if (code.size() >= code_size_limit)
    return "a session code has at most " + std::to_string(code_size_limit - 1) + " digits and blanks";
  bool digit = false;
  for (char c : code) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != ' ')
      return "a session code holds only digits and blanks";
  }
  if (!digit) return code.empty() ? "the session code is empty" : "a session code holds digits";
  return {};
}

}  // namespace qor_console
