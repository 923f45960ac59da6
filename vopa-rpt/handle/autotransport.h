#pragma once

#include <map>
#include <string>

#include "mux/rpt_mux.h"
#include "runtime/object.h"
#include "transport/auto_transport.h"
#include "transport/auto_transport_filter.h"

// The transport handle: one relay connection behind plain functions with
// integer results and callbacks that receive a user pointer, so that callers
// see no library type and no exception crosses. A caller makes a handle,
// describes the connection through options (autotransport_options.h),
// connects (autotransport_connect.h), then sends, pings and opens channels
// (autotransport_traffic.h) and reads what the connection learned
// (autotransport_getters.h).
//
//   autotransport* h = autotransport_new();
//   autotransport_set_target(h, "relay.example.com:7615,443");
//   if (autotransport_connect(h, -1, me, &on_received, &on_broken, ...)) ...
//   autotransport_delete(h);
//
// The state behind a handle is guarded by the big lock; every function but
// the connect, the transport report and the filter setter holds it for its
// whole body. Buffers cross as the raw implementation pointer of a netbuf
// (netbuf::get_ptr); whoever passes one keeps owning it.

class autotransport_sink;

// The state of one handle. Registry-counted: the handle holds one reference,
// a running connect holds another, so the state outlives a delete that comes
// while a connect still runs on another thread.
struct autotransport_ {
  // The options every selection of the handle is built from.
  std::map<std::string, std::string> options;
  // The last successful attempt of this handle, kept for the selection
  // (which clears it when a trial starts and writes the winner into it).
  std::string last_attempt;
  // What connected: the method's name and the report text of its attempt.
  std::string transport_name;
  std::string description;
  // Built from options and last_attempt by the first connect or transport
  // report; kept until a disconnect or a redirect drops it.
  vopa::object<vopa::AutoTransport> selector;
  // Set only when a connect succeeded: "connected" means this is set.
  vopa::object<vopa::rptMux> mux;
  vopa::object<autotransport_sink> sink;
  void (*report)(void* user, const char* text) = nullptr;
  void* report_user = nullptr;
  vopa::object<vopa::AutoTransportFilter> filter;
  // Learned by the connect: the grid's definition and the connect options,
  // both as '&'-joined pairs, and the server's name.
  std::string connection_def_text;
  std::string connect_options;
  std::string server;
  // Settings of the next connect.
  bool georeconnect = true;
  bool capture_reproduce = false;
  std::string servicereconnect;

  // The report callback of every selection the handle builds: hands the
  // text to `report`, read afresh at each call, under the big lock.
  static void report_(void* user, const std::string& text);

  // With the big lock held. Ends the connection: the multiplexer is
  // disconnected (on a connected handle the user's broken callback runs
  // here, once) and the sink detached; with drop, the selection goes too.
  void disconnect_(bool drop);

  // With the big lock held: builds the selection when there is none.
  void build_selection();
};

// The handle the caller holds.
struct autotransport : vopa::object<autotransport_> {
  using vopa::object<autotransport_>::object;

  // The state behind a handle; throws the function exception "get" for a
  // null or empty handle.
  static autotransport_& state(autotransport* handle);
  // A reference of its own to that state, for work outside the big lock.
  static vopa::object<autotransport_> hold(autotransport* handle);
};

extern "C" {

// A handle with no options and no connection.
autotransport* autotransport_new();
// Disconnects (the broken callback of a live connection runs inside),
// forgets the report callback and frees the handle, which must not be used
// afterwards. No callback of the handle runs once this has returned.
void autotransport_delete(autotransport* handle);
// Back to the fresh state: not connected, no selection; options, the last
// attempt, the filter, the report callback and the reconnect settings stay.
void autotransport_disconnect(autotransport* handle);
// Lists every candidate attempt through the report callback without
// connecting; drops a connection but keeps the selection for the next
// connect.
void autotransport_report_transports(autotransport* handle);

}  // extern "C"
