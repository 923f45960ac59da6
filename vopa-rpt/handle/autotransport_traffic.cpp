#include "handle/autotransport_traffic.h"

#include <string>

#include "netbuf/netbuf.h"
#include "runtime/big_lock.h"

namespace {

// Runs use on the handle's multiplexer under the big lock; failure when
// anything throws (an unconnected handle's empty multiplexer included).
template <class Result, class Use>
Result with_mux(autotransport* handle, Result failure, Use use) noexcept {
  try {
    vopa::big_lock_guard lock;
    // A reference of its own: a callback that runs inside may disconnect
    // the handle.
    const vopa::object<vopa::rptMux> mux = autotransport::state(handle).mux;
    return use(*mux);
  } catch (...) {
    return failure;
  }
}

vopa::netbuf shared(void* buffer) { return buffer ? vopa::netbuf(buffer, true) : vopa::netbuf(); }

long long open_channel(autotransport* handle, const char* service, bool tls) {
  return with_mux(handle, -1LL, [&](vopa::rptMux& mux) {
    return mux.open_channel(service ? std::string(service) : std::string(), tls);
  });
}

}  // namespace

extern "C" {

int autotransport_send(autotransport* handle, long long channel, void* buffer) {
  return with_mux(handle, 0, [&](vopa::rptMux& mux) {
    if (!buffer) return 0;
    mux.send(channel, shared(buffer), false);
    return 1;
  });
}

int autotransport_ping(autotransport* handle, void* buffer) {
  return with_mux(handle, 0, [&](vopa::rptMux& mux) {
    mux.ping(shared(buffer));
    return 1;
  });
}

long long autotransport_open_channel(autotransport* handle, const char* service) {
  return open_channel(handle, service, false);
}

long long autotransport_open_channel_ssl(autotransport* handle, const char* service) {
  return open_channel(handle, service, true);
}

long long autotransport_last_received(autotransport* handle) {
  return with_mux(handle, 0LL, [&](vopa::rptMux& mux) { return mux.last_received(); });
}

}  // extern "C"
