#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "upgrade/program_fetch_client.h"

namespace tesna {

// The update check's side of an update run: a newer program of this
// product, and whatever translations and plug-ins the relay sends, all kept
// for the owner. The translations and plug-in queries are empty until the
// program knows its translation version and plug-in interfaces; so is the
// set of installed plug-ins.
class upgrade_client : public program_fetch_client {
 public:
  using program_fetch_client::program_fetch_client;

  string_map translations_query() override;
  void translations_data(const vopa::netbuf& packet) override;
  string_map plugins_query() override;
  bool plugin_installed(const std::string& file_name) override;
  void plugin_data(const std::string& file_name, const vopa::netbuf& bytes) override;

  // The translations packet, handed over once; nothing when none came.
  std::optional<vopa::netbuf> take_translations();
  // The plug-ins by file name, handed over once.
  std::map<std::string, vopa::netbuf> take_plugins();

 private:
  std::mutex m_mutex;
  std::optional<vopa::netbuf> m_translations;
  std::map<std::string, vopa::netbuf> m_plugins;
};

}  // namespace tesna
