#pragma once

#include <string>

namespace vopa {

// The translator seen by code outside the user interface: the texts it
// shows or sends, in the user's current language. One is installed for the
// whole process at start-up and lives until the process ends.
class tr_callback {
 public:
  virtual ~tr_callback() = default;

  // The source text of the area (a context such as "session") in the
  // current language.
  virtual std::string translate(const std::string& area, const std::string& source) = 0;
  // The current language code ("en", "de", ...).
  virtual std::string language() = 0;
};

// What runs before any translator is installed: every text unchanged, the
// language "en".
class default_translator : public tr_callback {
 public:
  std::string translate(const std::string& area, const std::string& source) override;
  std::string language() override;
};

}  // namespace vopa
