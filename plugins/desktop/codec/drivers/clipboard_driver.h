#pragma once

#include <string>

#include "runtime/refc_obj.h"

namespace jorm {

// The viewing side's access to its local clipboard.
class clipboard_driver : public virtual vopa::refc_obj_class {
 public:
  clipboard_driver() = default;
  ~clipboard_driver() override = default;

  // Puts UTF-8 text on the local clipboard.
  virtual void set_clipboard(const std::string& text) = 0;
  // True, with the new text in `text`, when the local clipboard text changed
  // since the previous poll or set; false otherwise.
  virtual bool poll_clipboard(std::string& text) = 0;
};

}  // namespace jorm
