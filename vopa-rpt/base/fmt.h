#pragma once

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vopa {

// Message formatting with numbered placeholders: "%1%" takes the first
// argument, "%2%" the second, and a number may occur several times. "%%"
// prints one percent sign; a '%' that starts no placeholder prints as
// written. Placeholders whose argument never comes, and "%0%", stay empty.
class fmt {
 public:
  explicit fmt(const std::string& format);

  // Adds the next argument (the first is argument 1) to its placeholders.
  void add(const std::string& value);

  // Adds value as a default-formatted stream writes it, with the given fill
  // character and field width unless they are 0.
  template <class T>
  void _add_arg(const T& value, char fill, unsigned char width) {
    std::ostringstream out;
    if (fill != 0) out.fill(fill);
    if (width != 0) out.width(width);
    out << value;
    add(out.str());
  }

  std::string str() const;

 private:
  // Literal pieces, with an empty segment at each placeholder's position.
  std::vector<std::string> m_segments;
  // Placeholder number -> indexes of its segments.
  std::map<int, std::vector<std::size_t>> m_placeholders;
  int m_args = 0;
};

// The format with each argument added in order, e.g.
// vopa::format("%1% of %2%", 3, 10) gives "3 of 10".
template <class... A>
std::string format(const std::string& pattern, const A&... args) {
  fmt f(pattern);
  (f._add_arg(args, 0, 0), ...);
  return f.str();
}

// The values written one after the other into one stream.
template <class... A>
std::string stringify(const A&... values) {
  std::ostringstream out;
  ((out << values), ...);
  return out.str();
}

}  // namespace vopa
