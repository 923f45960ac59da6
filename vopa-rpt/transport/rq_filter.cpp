/*
 * Keeps what a transport selection hands to its reconnecting filter, so that later reconnects can
 * use the same options, progress callback and credentials. configure replaces the whole set under
 * the big lock, and the getters return copies taken under it.
 */
#include "transport/rq_filter.h"

#include <utility>

#include "runtime/big_lock.h"
#include "transport/reconnect_queue_filter.h"
#include "transport/rq_filter_wrapper.h"

namespace vopa {
namespace rq_filter {

filter::filter(long long reconnect_delay_ms) : m_reconnect_delay_ms(reconnect_delay_ms) {}

void filter::configure(const std::map<std::string, std::string>& options, std::string&,
                       transport_report_fn report, void* report_data, object<httpt_password> password) {
  big_lock_guard lock;
  m_options = options;
  m_report = report;
  m_report_data = report_data;
  m_password = std::move(password);
}

object<AutoTransportFilter::Sink> filter::create_sink(object<rptTransportSink> user) {
  // The wrapper receives a counted handle made from this, so the filter itself must be held
  // through object<>.
  return object<Sink>(new sink::wrapper(object<filter>(this), std::move(user), {}));
}

std::map<std::string, std::string> filter::options() const {
  big_lock_guard lock;
  return m_options;
}

// Both values are read under one lock, so a callback is never paired with the data of another
// configure.
void filter::report(transport_report_fn& fn, void*& data) const {
  big_lock_guard lock;
  fn = m_report;
  data = m_report_data;
}

object<httpt_password> filter::password() const {
  big_lock_guard lock;
  return m_password;
}

}  // namespace rq_filter

object<AutoTransportFilter> create_reconnect_queue_filter() {
  return create_reconnect_queue_filter(rq_reconnect_delay_ms);
}

object<AutoTransportFilter> create_reconnect_queue_filter(long long reconnect_delay_ms) {
  return object<AutoTransportFilter>(new rq_filter::filter(reconnect_delay_ms));
}

}  // namespace vopa
