#pragma once

#include <string>

namespace jorm {

// The clipboard text (UTF-8) a captured frame carries.
struct clipboard_tracker {
  std::string text;
  bool changed = false;
};

}  // namespace jorm
