// Placeholder until the command-line reader lands: every operation is inert.
#include "config_init/configuration_init.h"

namespace qor_tesna {

bool configuration_init::read_cmdline_file(const std::string&, bool, std::vector<std::string>*) {
  return false;
}
void configuration_init::read_cmdline(const std::string&, bool, std::vector<std::string>*) {}
void configuration_init::read_cmdline(const std::vector<std::string>&, bool) {}
void configuration_init::append_options(const std::string&, const std::string&) {}
void configuration_init::append_options(const std::string&, const std::string&, const string_map&) {}
void configuration_init::check_cmdline(std::vector<std::string>*) {}

bool get_arg_value(const std::vector<std::string>&, const std::string&, std::size_t&, bool) {
  return false;
}

}  // namespace qor_tesna
