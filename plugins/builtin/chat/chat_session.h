#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/session_plugin_ifc.h"
#include "plugin_abi/session_program_ifc.h"

namespace qor_tesna::plugin_v4 {

// The built-in chat of a session, as little of it as the host needs: it
// takes the session's "chat.append" lines (a string map with "tag", "send",
// "text", "translate", "header"), keeps them and logs them, and sends them
// to the peer on its fixed socket (sub-channel 2) unless "send" is "false";
// lines from the peer join the chat without being sent back. Its init
// announces no version, so it takes no part in the peer handshake.
class chat_session final
    : public plugin_abi::self_counted<plugin_abi::session_plugin_ifc, plugin_abi::callback_ifc> {
 public:
  static constexpr std::int32_t chat_channel = 2;
  using chat_line = std::map<std::string, std::string>;

  explicit chat_session(plugin_abi::session_program_ifc* program);
  ~chat_session() override;

  std::int32_t version() override;
  std::int32_t shutdown() override;
  std::int32_t init() override;
  std::int32_t set_remote_version(std::int32_t peer_version) override;
  plugin_abi::socket_sink* create_socket(plugin_abi::socket_trans* trans) override;
  std::int32_t start() override;
  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override;

  // The chat so far, in order.
  std::vector<chat_line> lines() const;
  // A line of the peer.
  void peer_line(const chat_line& line);
  // The peer's socket went away.
  void socket_closed();

 private:
  void add_line(const chat_line& line, bool send);

  mutable std::mutex m_mutex;
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> m_program;
  vopa_abi::refc_obj<plugin_abi::socket_trans> m_trans;
  std::vector<chat_line> m_lines;
};

// Registers the chat's counters ("chat_common_count", "chat_socket_count",
// "chat_session_count", "chat_options_count") and its session plug-in type
// "chat" with the init object of plugin_abi::g_init_ifc.
void register_chat_plugin();

}  // namespace qor_tesna::plugin_v4
