#pragma once

#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace vopa {

// The one exception type of the runtime, thrown by value and carried by
// futures. Its description is a final text followed by whatever has been
// written to a stream that is created only when someone writes to it:
//
//   vopa::exception e = vopa::exception::function("open");
//   e.stream() << " (" << path << ")";
//   throw e;
//
// A default exception and every builder start from the text ":".
class exception : public std::exception {
 public:
  exception();
  explicit exception(const char* text);
  explicit exception(const std::string& text);
  // A copy carries the other's whole description and has no stream of its own.
  exception(const exception& other);
  exception& operator=(const exception& other);
  exception(exception&& other) noexcept;
  exception& operator=(exception&& other) noexcept;
  ~exception() override;

  // Appends to the description; created empty on first call.
  std::ostream& stream();
  // Moves whatever the stream holds into the text and returns the text.
  const std::string& description() const;
  // The description; stays valid until the exception is changed or destroyed.
  const char* what() const noexcept override;

  // ":Error in '<name>'": a failure inside a named operation.
  static exception function(const char* name);
  // ":Error in <file's base name>:<line>:<name>".
  static exception fileline(const char* file, int line, const char* name);
  // ":Error from '<function>' (called in '<caller>'): <errno text>", or
  // ":Error from '<function>': <errno text>" without a caller.
  static exception system_error(const char* caller, const char* function);
  // As above with the given text in place of the errno text.
  static exception system_error(const char* caller, const char* function, const std::string& text);
  // As above with "[<context>] " before the errno text.
  static exception system_error_context(const char* caller, const char* function,
                                        const std::string& context);
  // "[<context>] " when a context is given, then errno as a number, ", " and
  // its strerror text.
  static std::string system_error_exception_string(const std::string* context);

 private:
  // Both are mutable because description() folds the stream into the text.
  mutable std::string m_text;
  mutable std::unique_ptr<std::ostringstream> m_stream;
};

// strerror of the number, or "" when there is none.
std::string safe_strerror(int error);
// safe_strerror(errno).
std::string system_error_string();

}  // namespace vopa
