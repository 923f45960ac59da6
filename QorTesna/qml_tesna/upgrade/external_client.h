#pragma once

#include <string>

#include "upgrade/program_fetch_client.h"

namespace tesna {

// Fetching a sibling program of the product family through an update run:
// the program only. It asks for no translations or plug-ins, and refuses
// any that a relay sends unasked.
class external_client : public program_fetch_client {
 public:
  using program_fetch_client::program_fetch_client;

  string_map translations_query() override;
  string_map plugins_query() override;
  // Each throws vopa::exception naming itself.
  void translations_data(const vopa::netbuf& packet) override;
  bool plugin_installed(const std::string& file_name) override;
  void plugin_data(const std::string& file_name, const vopa::netbuf& bytes) override;
};

}  // namespace tesna
