#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "json/element.h"
#include "plugin_state/state_callback_proxy.h"
#include "runtime/fut.h"
#include "tools/console/console_command.h"
#include "tools/console/console_output.h"

namespace qor_console {

// The client's dialogs of the desktop plug-in, as the front end would show
// them: the request to view (or view and control) the desktop, which the
// plug-in asks through the key "streaming_request" of the session's
// "desktop" node, and the later request for control ("req_control",
// "req_control_f12"). Each request prints
//   {"cb":"streaming_request","request":{...}}
// (the key as "cb", the plug-in's request as it came) and waits, without a
// time limit of its own, for the person's answer: the command
// "consent continue|control|deny" answers the oldest waiting request.
//
// To "streaming_request": continue {"action":"continue"}, control
// {"action":"continue","control":"true"}, deny {"action":"cancel"}. To a
// control request: continue and control {"action":<what the request
// expects, "ok">}, deny {"action":"cancel"}.
class consent_dialog final : public plugin::state_callback_proxy {
 public:
  // Serves the keys on the "desktop" node of the session node; the caller
  // holds the dialog in a handle and calls close() when done.
  static vopa::refc_obj<consent_dialog> open(console_output& out, const std::string& session_node);

  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }

  // False when no request waits.
  bool answer(console_command::answer given);
  // Unregisters the keys; requests still waiting are denied.
  void close();

  qorjson::element handle_callback(const std::string& key, const qorjson::element& value) override;
  vopa::fut<qorjson::element> handle_callback_ex(const std::string& key,
                                                 const qorjson::element& value) override;

 private:
  explicit consent_dialog(console_output& out);
  ~consent_dialog() override = default;

  struct waiting {
    std::string key;
    std::string expecting;  // control requests: the action that grants
    vopa::fut<qorjson::element> reply;
  };
  static qorjson::element reply_to(const waiting& request, console_command::answer given);

  console_output& m_out;
  std::mutex m_mutex;
  std::deque<waiting> m_waiting;
};

}  // namespace qor_console
