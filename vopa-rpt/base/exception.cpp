/*
 * Composes error descriptions out of a settled text and an optional stream. The static builders
 * assemble the text and return the exception by value, and a caller may then write details through
 * stream(). Reading with description() or what() folds the stream into the text, whereas copying
 * reads both parts and leaves the source as it was.
 */
#include "base/exception.h"

#include <cerrno>
#include <cstring>

namespace vopa {

namespace {

// Constructing a std::string from a null pointer is undefined, so null becomes the empty text
// here.
std::string text_of(const char* s) { return s ? s : ""; }

// The description of e without changing e, so that copying an exception that
// several threads share (a future's stored failure) only reads it.
std::string full_text(const std::string& text, const std::ostringstream* stream) {
  return stream ? text + stream->str() : text;
}

}  // namespace

exception::exception() : m_text(":") {}

exception::exception(const char* text) : m_text(text_of(text)) {}

exception::exception(const std::string& text) : m_text(text) {}

exception::exception(const exception& other)
    : std::exception(other), m_text(full_text(other.m_text, other.m_stream.get())) {}

exception& exception::operator=(const exception& other) {
  if (this != &other) {
    m_text = full_text(other.m_text, other.m_stream.get());
    m_stream.reset();
  }
  return *this;
}

exception::exception(exception&& other) noexcept = default;

exception& exception::operator=(exception&& other) noexcept = default;

exception::~exception() = default;

std::ostream& exception::stream() {
  if (!m_stream) m_stream = std::make_unique<std::ostringstream>();
  return *m_stream;
}

const std::string& exception::description() const {
  // Dropping the stream after folding keeps a second read from appending the same output twice; a
  // later stream() call starts an empty one whose output follows the folded text.
  if (m_stream) {
    m_text += m_stream->str();
    m_stream.reset();
  }
  return m_text;
}

const char* exception::what() const noexcept { return description().c_str(); }

exception exception::function(const char* name) {
  return exception(":Error in '" + text_of(name) + "'");
}

exception exception::fileline(const char* file, int line, const char* name) {
  std::string base = text_of(file);
  // Cutting at the last backslash and then at the last slash handles mixed separators: "a\b/c.cpp"
  // becomes "b/c.cpp", then "c.cpp".
  base.erase(0, base.find_last_of('\\') + 1);  // npos + 1 == 0 keeps it whole
  base.erase(0, base.find_last_of('/') + 1);
  return exception(":Error in " + base + ":" + std::to_string(line) + ":" + text_of(name));
}

// errno is read only inside system_error_exception_string, so call this before anything else that
// may change errno.
exception exception::system_error(const char* caller, const char* function) {
  return system_error(caller, function, system_error_exception_string(nullptr));
}

exception exception::system_error(const char* caller, const char* function,
                                  const std::string& text) {
  std::string s = ":Error from '" + text_of(function);
  // A null and an empty caller both leave out the "called in" part.
  s += caller && *caller ? "' (called in '" + std::string(caller) + "'): " : std::string("': ");
  return exception(s + text);
}

exception exception::system_error_context(const char* caller, const char* function,
                                          const std::string& context) {
  return system_error(caller, function, system_error_exception_string(&context));
}

std::string exception::system_error_exception_string(const std::string* context) {
  const int error = errno;  // before anything below can change it
  std::string s = context ? "[" + *context + "] " : std::string();
  return s + std::to_string(error) + ", " + safe_strerror(error);
}

std::string safe_strerror(int error) { return text_of(std::strerror(error)); }

std::string system_error_string() { return safe_strerror(errno); }

}  // namespace vopa
