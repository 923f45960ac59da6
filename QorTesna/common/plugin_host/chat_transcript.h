#pragma once

#include <cstdint>
#include <string>

#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/self_counted.h"

namespace plugin_abi {
class session_program_ifc;
}
namespace qor_tesna {
class session;
}

namespace qor_tesna::plugin_v4 {

// The desk's chat transcript hook: every chat line the chat plug-in hands
// to "chat.live" goes to the server as the named message "chat_live", a
// vector holding the one line. Fire and forget: a line that cannot be sent
// is lost, and the chat goes on.
class chat_transcript final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
 public:
  // Neither pointer is owned nor counted; the program interface is kept
  // for the manager and not used.
  chat_transcript(qor_tesna::session* session, plugin_abi::session_program_ifc* program);

  // The data's bytes are the line; the name is not looked at. Always 0.
  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override;

 private:
  ~chat_transcript() override = default;

  qor_tesna::session* const m_session;
  plugin_abi::session_program_ifc* const m_program;
};

}  // namespace qor_tesna::plugin_v4
