#include "config_init/configuration_init.h"

#include <utility>

namespace qor_tesna {

configuration_init::configuration_init(vopa::refc_obj<configuration_i> tree) : m_tree(std::move(tree)) {
  init();
}

void configuration_init::init() {}
void configuration_init::read_conf(const std::string&) {}
void configuration_init::read_branch(const std::string&) {}
void configuration_init::grid_read() {}
void configuration_init::grid_read_(riro::StorageLocation, std::set<std::string>&, std::set<std::string>&) {}
bool configuration_init::grid_connect_params(const std::string&, const std::string&, string_map&) {
  return false;
}
std::string configuration_init::grid_conf_from_address(const std::string&, const std::string&) { return {}; }
void configuration_init::polish_connect_options(string_map&) {}
void configuration_init::unpolish_connect_options_ports(string_map&) {}
void configuration_init::set(const std::string& key, const std::string& text) { m_tree->set(key, text); }
std::string configuration_init::get(const std::string& key) { return m_tree->get(key); }

}  // namespace qor_tesna
