/*
 * Collects numbered arguments and puts them in place of the placeholders when get builds the text.
 */
#include "riro/format.h"

#include "base/number_text.h"

namespace riro {

format::format(const std::string& text) : m_text(text) {}

format& format::push_back(const std::string& text) {
  m_arguments[m_next++] = text;
  return *this;
}

std::string format::get(bool) const {
  std::string out;
  std::size_t i = 0;
  while (i < m_text.size()) {
    const std::size_t dollar = m_text.find('$', i);
    if (dollar == std::string::npos) {
      out.append(m_text, i, std::string::npos);
      break;
    }
    out.append(m_text, i, dollar - i);
    const std::size_t close = m_text.find('$', dollar + 1);
    if (close == std::string::npos) {
      // A lone '$': dropped, the rest copied.
      out.append(m_text, dollar + 1, std::string::npos);
      break;
    }
    if (close == dollar + 1) {
      out += '$';
    } else {
      // In "a $1$ b" dollar is 2 and close is 4, so the number is 1 and the scan resumes at 5.
      const int number = vopa::destringify<int>(m_text.substr(dollar + 1, close - dollar - 1));
      const auto argument = m_arguments.find(number);
      // The argument goes straight to the output and is not scanned again, so a '$' inside it
      // stays.
      if (argument != m_arguments.end()) out += argument->second;
    }
    i = close + 1;
  }
  return out;
}

}  // namespace riro
