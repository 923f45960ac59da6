/*
 * Makes the byte connection for one attempt: a connector in the context takes over completely,
 * otherwise TCP is opened with sink wrapped in the connect time-out and that in turn in the
 * settings filter.
 */
#include "tunnel/http_connection_context.h"

#include "base/fmt.h"
#include "runtime/scheduler.h"
#include "net/connect_timeout.h"
#include "net/hostport.h"
#include "net/tcp_connect.h"
#include "tunnel/http_connection_steps.h"

namespace vopa {

void http_connect_step(c_http_connection_context& context, refc_obj<i_netmt_connect_sink> sink) {
  if (context.connector) {
    // The connector gets the bare sink, so the context's time-out and settings are not applied
    // here.
    context.connector->connect(sink);
    return;
  }
  http_connection_log(format("TCP connect to %1%", hostport::make(context.host, context.port)));
  refc_obj<i_netmt_connect_sink> timed = create_netmt_connect_timeout(scheduler_pool(), sink, context.timeout);
  tcp_connect(i_netmt_connection_settings::create_netmt_connect_sink_filter(timed, context.settings),
              context.host, context.port);
}

}  // namespace vopa
