#pragma once

#include <map>
#include <string>

#include "runtime/rec_mutex.h"

namespace qor_tesna {

// The stored connect options as the settings store sees them: the user's
// options of the product (user storage) and the product-independent ones
// (system storage), both read through the relay transport's connect option
// sets, which keep the proxy password in the keychain. Neither map holds an
// empty value. Any thread; every access holds the cache's mutex.
class connect_options_cache {
 public:
  // The product whose options the user map holds.
  static constexpr const char* product = "Qor Tesna";

  // Clears both maps and imports them again.
  void reload();

  // The option's value in the system map (system true) or the user map;
  // false when it has none.
  bool find(bool system, const std::string& name, std::string& value) const;

  // Sets the user's option: a value that is empty, equal to the system's
  // value or equal to the default removes the user's entry instead. Stores
  // the whole user map and reloads both. False when the store failed (the
  // keychain did not take the password); the maps then hold what is stored.
  bool write_user(const std::string& name, const std::string& value,
                  const std::string& default_text);

 private:
  mutable vopa::rec_mutex m_mutex;
  std::map<std::string, std::string> m_user;
  std::map<std::string, std::string> m_system;
};

}  // namespace qor_tesna
