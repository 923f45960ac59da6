#include "base/cmdline.h"

namespace vopa {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the program name from the start of the line into *name; false when a
// quoted name has no closing quote. Returns where reading goes on in *next.
bool read_program_name(const std::string& line, std::string* name, std::size_t* next) {
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string::npos) return false;
    *name = line.substr(1, close - 1);
    *next = close + 1;
    return true;
  }
  std::size_t end = 0;
  while (end < line.size() && !is_space(line[end])) ++end;
  *name = line.substr(0, end);
  *next = end < line.size() ? end + 1 : end;
  return true;
}

// Reads a quoted argument whose opening quote is at `at`; returns where
// reading goes on.
std::size_t read_quoted(const std::string& line, std::size_t at, std::string* token) {
  std::size_t i = at + 1;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c != '"') {
      token->push_back(c);
    } else if (!token->empty() && token->back() == '\\') {
      token->back() = '"';
    } else {
      return i + 1;
    }
  }
  return i;
}

}  // namespace

int parse_cmdline(const std::string& line, std::vector<std::string>& arguments,
                  bool first_is_program) {
  std::size_t i = 0;
  if (first_is_program) {
    std::string program;
    if (!read_program_name(line, &program, &i)) return 0;
    arguments.push_back(std::move(program));
  }

  while (i < line.size()) {
    if (is_space(line[i])) {
      ++i;
      continue;
    }
    std::string token;
    if (line[i] == '"') {
      i = read_quoted(line, i, &token);
    } else {
      const std::size_t start = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      token = line.substr(start, i - start);
    }
    arguments.push_back(std::move(token));
  }
  return static_cast<int>(arguments.size());
}

}  // namespace vopa
