/*
 * Relays control calls to whichever layer is below at that moment, fetching its handle anew for
 * each call.
 */
#include "rpt/rpt_pass_through.h"

#include <utility>

namespace vopa {

void rptPassThrough::set_sink(object<rptTransportSink> sink) { replace_sink(std::move(sink)); }

void rptPassThrough::no_delay() {
  try {
    lower()->no_delay();
  } catch (...) {
  }
}

int64_t rptPassThrough::last_received() { return lower()->last_received(); }

void rptPassThrough::ioctl(const std::string& request, std::string& reply) { lower()->ioctl(request, reply); }

// A virtual call, so the derived layer's own teardown runs.
void rptPassThrough::broken() { disconnect(); }

}  // namespace vopa
