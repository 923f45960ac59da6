/*
 * Formats an error message and throws it as a vopa::exception: code "a" with message "b" gives
 * "a:b".
 */
#include "riro/exception_wrap.h"

#include "base/exception.h"

namespace riro {

void exception_wrap::thr(const std::string& code, const std::string& format_text) const {
  throw_text(code, format(format_text).get());
}

void exception_wrap::throw_text(const std::string& code, const std::string& message) {
  throw vopa::exception(code + ':' + message);
}

}  // namespace riro
