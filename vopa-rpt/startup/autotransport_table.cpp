/*
 * Gathers the transport handle's global functions into one constant table of pointers for the
 * error-report upload. The table is a function-local static, so its address stays valid and the
 * installer can keep it.
 */
#include "startup/autotransport_table.h"

#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "handle/autotransport_options.h"
#include "handle/autotransport_traffic.h"

namespace vopa {

const autotransport_api& handle_autotransport_api() {
  // Designated initialisers must follow the order in which autotransport_api declares its members;
  // the leading :: names the global functions.
  static const autotransport_api table = {
      .autotransport_new = &::autotransport_new,
      .autotransport_delete = &::autotransport_delete,
      .autotransport_set_report = &::autotransport_set_report,
      .autotransport_set_no_read_options = &::autotransport_set_no_read_options,
      .autotransport_set_raw_parameters = &::autotransport_set_raw_parameters,
      .autotransport_set_target = &::autotransport_set_target,
      .autotransport_disconnect = &::autotransport_disconnect,
      .autotransport_connect = &::autotransport_connect,
      .autotransport_open_channel_ssl = &::autotransport_open_channel_ssl,
      .autotransport_send = &::autotransport_send,
      .autotransport_ping = &::autotransport_ping,
      .autotransport_last_received = &::autotransport_last_received,
  };
  return table;
}

}  // namespace vopa
