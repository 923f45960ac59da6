/*
 * Routes the log writer's lines to the plug-in through one process-wide server slot. Each line
 * looks the server up afresh and holds its own reference while sending; with an empty slot the
 * line is dropped here. Ending the forwarding removes only the callback.
 */
#include "proxy/log_forwarder.h"

#include <string>

#include "log/errlog.h"
#include "runtime/guarded_slot.h"

namespace desktop {
namespace {

vopa::guarded_slot<vopa::refc_obj<encoder_proxy_server>>& current_server() {
  static vopa::guarded_slot<vopa::refc_obj<encoder_proxy_server>> slot;
  return slot;
}

// Runs on the log writer's thread, one call per line.
void forward_line(const char* line, unsigned long length) {
  if (const auto server = current_server().get())
    server->send_message(proxy_tag::log_line, line_payload(std::string(line, length)));
}

}  // namespace

void forward_log_to(vopa::refc_obj<encoder_proxy_server> server) {
  // The slot is filled before the callback is installed, so the first forwarded line already finds
  // this server.
  current_server().set(std::move(server));
  vopa::errlog::set_logline_callback_all(&forward_line);
}

void end_log_forwarding() { vopa::errlog::set_logline_callback_all(nullptr); }

vopa::refc_obj<encoder_proxy_server> current_proxy_server() { return current_server().get(); }

void set_current_proxy_server(vopa::refc_obj<encoder_proxy_server> server) {
  current_server().set(std::move(server));
}

}  // namespace desktop
