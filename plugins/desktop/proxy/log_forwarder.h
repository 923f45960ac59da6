#pragma once

#include "proxy/encoder_proxy_server.h"
#include "runtime/refc_obj.h"

namespace desktop {

// The proxy process's log: while forwarding, every line the log writer
// writes goes to the plug-in (as a log_line message through the current
// server) instead of into "jorm_stream.out".

// Makes server the process's current server and forwards through it.
void forward_log_to(vopa::refc_obj<encoder_proxy_server> server);
// Lines go to the log file again; the current server stays.
void end_log_forwarding();
// The process's current server (null when none); set_current_proxy_server
// with null drops it.
vopa::refc_obj<encoder_proxy_server> current_proxy_server();
void set_current_proxy_server(vopa::refc_obj<encoder_proxy_server> server);

}  // namespace desktop
