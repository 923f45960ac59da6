#pragma once

#include <string>

#include "context/desktop_counters.h"
#include "json/element.h"
#include "plugin_state/state_callback_proxy.h"
#include "runtime/refc_obj.h"
#include "socket/desktop_socket.h"

namespace desktop {

// The user interface's calls on the socket's state node: ask the peer to
// show its desktop, share this one, send administrator credentials, switch
// the peer's restart support, ask it to reboot or to black its screen, set
// its whiteboard time-out. Runs each call on the caller's thread; every call
// answers null.
class desktop_socket::options_state_callback final : public plugin::state_callback_proxy {
 public:
  explicit options_state_callback(vopa::refc_obj<desktop_socket> socket);

  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }
  qorjson::element handle_callback(const std::string& key, const qorjson::element& value) override;

  // Unregisters every key and lets the socket go (the socket closed).
  void detach();

 private:
  ~options_state_callback() override;

  void view_request(const qorjson::element& value, const vopa::refc_obj<desktop_socket>& socket);
  void stream_request(const qorjson::element& value, const vopa::refc_obj<desktop_socket>& socket);
  void admin_enable(const qorjson::element& value, const vopa::refc_obj<desktop_socket>& socket);
  // The permission is on; otherwise the user is told why nothing happens.
  bool permitted(const vopa::refc_obj<desktop_socket>& socket, const std::string& setting,
                 const char* refusal_log, const char* refusal_text);
  vopa::refc_obj<desktop_socket> socket() const;

  const counted_by m_counted{counters().socket_options_count};
  mutable vopa::rec_mutex m_lock;
  vopa::refc_obj<desktop_socket> m_socket;
};

}  // namespace desktop
