#pragma once

#include "session/plugins_i.h"

namespace qor_tesna {

// The plug-in manager until the plug-in host is built: logs every request
// under the session's name and loads nothing. Its one real duty keeps a
// restarted peer talking: reconnecting_session sends "version " and the
// program version on sub-channel -1.
class logging_plugins : public plugins_i {
 public:
  void init(session* owner, bool client) override;
  void clear() override;
  void reconnecting_session() override;
  void connected() override;
  void received_channel(int sub_channel, const vopa::netbuf& data) override;
  int invoke_callback(const char* name, const vopa::netbuf& data) const override;
  void forward_to_sysinfo_init(const std::string& command) override;
  void forward_to_sysinfo(const std::string& command) override;
  void forward_to_deskop(const std::string& command) override;
  void plugins_handle_message(const std::string& text) override;
  void query_server_plugins() override;
  void plugins_prepare_download(const vopa::refc_obj<plugin_def>& def) override;
  std::vector<std::map<std::string, std::string>>& catalogue() override { return m_catalogue; }

 private:
  void note(const std::string& text) const;

  session* m_session = nullptr;
  std::vector<std::map<std::string, std::string>> m_catalogue;
};

}  // namespace qor_tesna
