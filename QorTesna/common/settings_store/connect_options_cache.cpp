/*
 * Keeps the user's and the system's connect options in two maps and answers lookups from them
 * without going to storage. reload fills both; until it has run, find reports nothing. write_user
 * edits the user map, stores it and then reloads.
 */
#include "settings_store/connect_options_cache.h"

#include "base/exception.h"
#include "conn/connect_options.h"
#include "log/errlog.h"

namespace qor_tesna {

void connect_options_cache::reload() {
  vopa::rec_lock hold(m_mutex);
  m_user.clear();
  m_system.clear();
  vopa::import_connect_options(m_user, product);
  vopa::import_connect_options(m_system, "");
}

bool connect_options_cache::find(bool system, const std::string& name, std::string& value) const {
  vopa::rec_lock hold(m_mutex);
  const std::map<std::string, std::string>& options = system ? m_system : m_user;
  const auto found = options.find(name);
  if (found == options.end()) return false;
  value = found->second;
  return true;
}

bool connect_options_cache::write_user(const std::string& name, const std::string& value,
                                       const std::string& default_text) {
  // Held across storing and reloading, so no reader sees a half-changed set.
  vopa::rec_lock hold(m_mutex);
  const auto system = m_system.find(name);
  const std::string& system_value = system == m_system.end() ? std::string() : system->second;
  if (!value.empty() && value != system_value && value != default_text)
    m_user[name] = value;
  else
    m_user.erase(name);
  bool stored = true;
  try {
    vopa::store_connect_options(m_user, product);
  } catch (const vopa::exception&) {
    // The other options are stored; only the keychain refused.
    vopa::errlog("settings").log(0, "storing the connect options failed");
    stored = false;
  }
  // Runs after a failed store too, so the maps show what storage holds and not the attempted
  // change. The mutex is recursive, which lets reload lock it again here.
  reload();
  return stored;
}

}  // namespace qor_tesna
