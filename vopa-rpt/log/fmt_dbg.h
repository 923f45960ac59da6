#pragma once

#include <string>

#include "base/fmt.h"
#include "log/errlog.h"

namespace vopa {

// A logger that formats its lines.
class fmt_dbg : public errlog {
 public:
  using errlog::errlog;

  template <class... A>
  void fmt_verbose(const std::string& format, const A&... args) {
    log(0, vopa::format(format, args...));
  }
};

}  // namespace vopa
