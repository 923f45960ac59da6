#pragma once

#include "handle/autotransport.h"
#include "runtime/object.h"
#include "transport/auto_transport_filter.h"

// The option setters of a transport handle. Each holds the big lock, copies
// its texts and swallows every failure. The options reach every selection
// the handle builds afterwards; a flag is non-zero for on, and off removes
// the option's key.

extern "C" {

// "connect" = address; "original" = address too while it is empty or
// absent, so that it keeps the first destination ever set.
void autotransport_set_target(autotransport* handle, const char* address);
// "additional": destinations tried after the main one.
void autotransport_set_additional_targets(autotransport* handle, const char* text);
// "httpt_port": the ports of a destination that names none.
void autotransport_set_ports(autotransport* handle, const char* text);
// "product": whose stored connect options are read and stored.
void autotransport_set_product(autotransport* handle, const char* text);
// "force": only these transport methods, in this order.
void autotransport_set_force_transport(autotransport* handle, const char* text);
// "http_proxy", "http_proxy_pac".
void autotransport_set_http_proxy(autotransport* handle, const char* text);
void autotransport_set_http_proxy_pac(autotransport* handle, const char* text);
// "http_proxy_user" and "http_proxy_password".
void autotransport_set_http_proxy_account(autotransport* handle, const char* user,
                                          const char* password);
// "http" = "1": the HTTP and WebSocket tunnels use port 80.
void autotransport_set_http(autotransport* handle, int on);
// "https" = "1": the HTTPS and secure WebSocket methods use port 443.
void autotransport_set_https(autotransport* handle, int on);
// "nooldhttp" = "1": direct TCP only.
void autotransport_set_no_oldhttp(autotransport* handle, int on);
// "noreadopt" = "1": no stored connect options are read.
void autotransport_set_no_read_options(autotransport* handle, int on);
// "nowininet" = "1": kept in the options; no transport method reads it.
void autotransport_set_no_wininet(autotransport* handle, int on);
// Every pair of the '&'-joined, URL-encoded "name=value" text of `length`
// bytes, in key order, replacing what was there; an empty text changes
// nothing.
void autotransport_set_raw_parameters(autotransport* handle, const char* text, int length);
// The reconnect settings of the next connect (autotransport_connect.h).
void autotransport_set_georeconnect(autotransport* handle, int on);
void autotransport_set_capture_reproduce(autotransport* handle, int on);
void autotransport_set_servicereconnect(autotransport* handle, const char* service);
// Every progress text of the handle's selections goes to report, from now
// on, also for a selection already built.
void autotransport_set_report(autotransport* handle, void (*report)(void* user, const char* text),
                              void* user);
// The reconnecting filter (transport/reconnect_queue_filter.h) for the
// selections built from now on: the connection then survives breaks of the
// transport underneath.
void autotransport_enable_reconnect_queue(autotransport* handle);

}  // extern "C"

// The filter given to the selections built from now on (an empty object
// clears it); a selection that exists keeps what it had until a disconnect
// drops it. Holds the big lock like the setters: the selection is built
// from the stored filter under it.
void autotransport_enable_filter_(autotransport* handle,
                                  vopa::object<vopa::AutoTransportFilter> filter);
