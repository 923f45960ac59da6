#pragma once

#include <string>

#include "riro/format.h"

namespace riro {

// The place from which the riro layer's parsers and codecs throw. The thrown
// vopa::exception carries the text code + ':' + the formatted message; the
// place itself is not part of the text.
class exception_wrap {
 public:
  exception_wrap(const char* file, int line, const char* function)
      : m_file(file), m_line(line), m_function(function) {}

  const char* file() const { return m_file; }
  int line() const { return m_line; }
  const char* function() const { return m_function; }

  // The message is the format passed through riro::format, so "$$" gives '$'.
  [[noreturn]] void thr(const std::string& code, const std::string& format_text) const;

  template <class T>
  [[noreturn]] void thr(const std::string& code, const std::string& format_text,
                        const T& argument) const {
    throw_text(code, (format(format_text) << argument).get());
  }

 private:
  [[noreturn]] static void throw_text(const std::string& code, const std::string& message);

  const char* m_file;
  int m_line;
  const char* m_function;
};

}  // namespace riro
