/*
 * Supplies the table of transport handle functions that web API clients call, and lets another
 * table be installed in its place at run time.
 */
#include "relay/webapi2_transport.h"

#include <atomic>

#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "handle/autotransport_fill_from_options.h"
#include "handle/autotransport_getters.h"
#include "handle/autotransport_options.h"
#include "handle/autotransport_traffic.h"

namespace vopa::webapi2 {

namespace {

// The entries are matched by position, so their order must follow the fields of transport_api.
// Swapping two of the same signature, such as the georeconnect and capture_reproduce setters,
// would still compile.
const transport_api real_api = {
    &::autotransport_new,
    &::autotransport_delete,
    &::autotransport_enable_reconnect_queue,
    &::autotransport_fill_from_options,
    &::autotransport_set_georeconnect,
    &::autotransport_set_servicereconnect,
    &::autotransport_set_capture_reproduce,
    &::autotransport_connect,
    &::autotransport_open_channel_ssl,
    &::autotransport_get_connect_options,
    &::autotransport_send,
    &::autotransport_disconnect,
};

std::atomic<const transport_api*> installed{nullptr};

}  // namespace

const transport_api& handle_transport_api() { return real_api; }

void install_transport_api(const transport_api* api) { installed.store(api); }

const transport_api& installed_transport_api() {
  // Loaded once, so the pointer tested is the one used even if another thread installs a table
  // meanwhile.
  const transport_api* api = installed.load();
  return api ? *api : real_api;
}

}  // namespace vopa::webapi2
