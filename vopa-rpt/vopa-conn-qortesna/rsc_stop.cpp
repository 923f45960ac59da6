#include "vopa-conn-qortesna/rsc_stop.h"

#include <chrono>
#include <thread>
#include <utility>

#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"

namespace vopa {

rsc_stop::rsc_stop(object<rptSafeChannel> channel, long deadline)
    : thread(true, std::string(), 0), m_channel(std::move(channel)), m_deadline(deadline) {
  detach(normal);
}

rsc_stop::~rsc_stop() = default;

void rsc_stop::run() {
  try {
    while (!access_object<rptSafeChannel>(m_channel)->check_stop_(m_deadline)) {
      long long interval = 0;
      {
        big_lock_guard lock;
        interval = m_channel->stop_check_ms;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
  } catch (...) {
    // A failing check (the sink's status call, say) ends the task; what it
    // had done stays done.
    log_sink_failure("rptSafeChannel");
  }
}

}  // namespace vopa
