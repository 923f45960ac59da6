/*
 * Answers both queries with an empty map and throws from every callback that concerns translations
 * or plug-ins, so unrequested data raises an exception instead of being silently dropped.
 */
#include "upgrade/external_client.h"

#include "base/exception.h"

namespace tesna {

external_client::string_map external_client::translations_query() { return {}; }

external_client::string_map external_client::plugins_query() { return {}; }

void external_client::translations_data(const vopa::netbuf&) {
  throw vopa::exception::function("translations_data");
}

bool external_client::plugin_installed(const std::string&) {
  throw vopa::exception::function("plugin_installed");
}

void external_client::plugin_data(const std::string&, const vopa::netbuf&) {
  throw vopa::exception::function("plugin_data");
}

}  // namespace tesna
