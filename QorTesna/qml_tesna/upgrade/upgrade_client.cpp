/*
 * Collects translations and plug-ins as the run delivers them and hands each over on request,
 * leaving the member empty. Both share this class's own mutex, separate from the base's, so taking
 * the program and taking these are independent steps.
 */
#include "upgrade/upgrade_client.h"

#include <utility>

namespace tesna {

upgrade_client::string_map upgrade_client::translations_query() { return {}; }

void upgrade_client::translations_data(const vopa::netbuf& packet) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_translations = packet;
}

upgrade_client::string_map upgrade_client::plugins_query() { return {}; }

bool upgrade_client::plugin_installed(const std::string&) { return false; }

void upgrade_client::plugin_data(const std::string& file_name, const vopa::netbuf& bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // A file name delivered twice keeps the later bytes.
  m_plugins[file_name] = bytes;
}

std::optional<vopa::netbuf> upgrade_client::take_translations() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return std::exchange(m_translations, std::nullopt);
}

std::map<std::string, vopa::netbuf> upgrade_client::take_plugins() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return std::exchange(m_plugins, {});
}

}  // namespace tesna
