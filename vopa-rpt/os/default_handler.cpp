#include "os/default_handler.h"

#include "base/exception.h"
#include "base/mailto.h"
#include "process/process.h"

namespace vopa {

void generic_open(std::string target) {
  if (target.empty() || target.front() == '-') {
    exception refused = exception::function("generic_open");
    refused.stream() << ": refused target";
    throw refused;
  }
  // Detached: the opener lives on in a session of its own.
  process::system("/usr/bin/env", {"xdg-open", target}, -1);
}

void send_email(std::string to, std::string subject, std::string body, std::string) {
  generic_open(mailto{to, subject, body}.as_string());
}

}  // namespace vopa
