#pragma once

#include <string>

#include "base/tr_callback.h"

namespace qor_console {

// The session's translator in the console, which has no translations: a
// source text shows as its body, the attribute prefix ("[output=html]",
// "[]") taken off and the markup kept, so that texts the session builds
// from several sources are one piece of markup (see plain_text).
class source_translator : public vopa::tr_callback {
 public:
  std::string translate(const std::string& area, const std::string& source) override;
  std::string language() override;

  // A source without its prefix: when it starts with "[" and holds a "]",
  // everything up to that first "]" goes.
  static std::string body_of(const std::string& source);
};

}  // namespace qor_console
