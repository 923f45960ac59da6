#pragma once

#include <sstream>
#include <string>
#include <vector>

// String helpers of the riro layer. "Lower case" is the POSIX locale's:
// only 'A' to 'Z' change, every other byte (0x80 and above included) stays.
namespace riro {

// Removes every carriage return and line feed at the end.
void chomp(std::string& text);

// The pieces of text between characters of `separators`, empty pieces
// skipped.
std::vector<std::string> split(const std::string& separators, const std::string& text);

// The elements of list, each written as a stream writes it, with separator
// between them.
template <class T>
std::string join(const std::string& separator, const T& list) {
  std::ostringstream out;
  bool first = true;
  for (const auto& element : list) {
    if (!first) out << separator;
    out << element;
    first = false;
  }
  return out.str();
}

// A copy of text without any of `characters` at either end.
std::string trim(const std::string& characters, const std::string& text);

// A lower-cased copy.
std::string lc(const std::string& text);

}  // namespace riro
