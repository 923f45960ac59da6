/*
 * Brings a broken connection back on a new transport. reconnect collects its inputs under the big
 * lock, then releases it for the transport selection and again for the wait for the answer; since
 * the user may disconnect in either gap, m_closing is tested after both. The two free functions
 * work out the selection's target and options from their arguments alone.
 */
#include "transport/rq_reconnect.h"

#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "net/destination_list.h"
#include "net/hostport.h"
#include "runtime/big_lock.h"
#include "transport/auto_transport.h"
#include "transport/reconnect_queue_filter.h"
#include "transport/rq_filter_sink.h"
#include "transport/rq_filter_wrapper.h"

namespace vopa {

std::string rq_reconnect_target(const std::string& connect, const std::string& server) {
  if (server.empty()) return connect;
  std::string host;
  std::vector<int> ports;
  try {
    get_procid(connect, host, ports);
  } catch (const exception&) {
    return server;  // no port list to keep
  }
  // Only the first port is joined to the host by hostport::make; the others follow as bare
  // numbers, so ports 7615 and 443 give "node2:7615" and then ",443". front() needs at least one
  // port, which relies on get_procid throwing when there is none.
  std::string target = hostport::make(server, ports.front());
  for (std::size_t i = 1; i < ports.size(); ++i) target += "," + std::to_string(ports[i]);
  return target;
}

std::map<std::string, std::string> rq_reconnect_options(const std::map<std::string, std::string>& selection,
                                                        const std::map<std::string, std::string>& attempt,
                                                        const std::string& server) {
  std::map<std::string, std::string> options = selection;
  for (const auto& [name, value] : attempt) options[name] = value;
  // Comes after the merge, so that a "connect" of the attempt is the one whose host gets replaced.
  options["connect"] = rq_reconnect_target(options["connect"], server);
  options.erase("additional");
  return options;
}

namespace rq_filter {

void filter::sink::reconnect() {
  object<wrapper> fresh;
  std::map<std::string, std::string> options;
  transport_report_fn report = nullptr;
  void* report_data = nullptr;
  object<httpt_password> password;
  {
    big_lock_guard lock;
    // Given up while waiting: nothing to resume.
    if (m_closing) return;
    if (!m_filter) {
      close();
      return;
    }
    fresh = object<wrapper>(new wrapper(m_filter, m_user, object<sink>(this)));
    errlog(rq_filter_log_area).log(0, "running reconnect");
    options = rq_reconnect_options(m_filter->options(), m_options, m_server);
    m_filter->report(report, report_data);
    password = m_filter->password();
  }

  object<rptTransport> transport;
  // Connecting runs without the lock, so the user can go on sending; those packets just join the
  // queue. A failure leaves transport empty and is dealt with below, together with a close that
  // happened meanwhile.
  try {
    std::string last_success;
    AutoTransport selection(options, last_success);
    selection.set_report(report, report_data);
    selection.set_httpt_password(password);
    transport = selection.get_next(fresh, false, m_timeout, nullptr, nullptr, nullptr);
  } catch (const exception& e) {
    errlog(rq_filter_log_area).log(0, format("reconnect failed: %1%", e.what()));
  }
  {
    big_lock_guard lock;
    if (!transport || m_closing) {
      // m_transport does not hold this transport yet, so close() would not disconnect it.
      if (transport) quietly("disconnect", [&] { transport->disconnect(); });
      close();
      return;
    }
    // The wrapper and the sink must both name the new transport before the request is sent, or the
    // answer would fail is_current and be dropped.
    fresh->set_transport(transport.get());
    m_transport = transport;
  }

  bool resumed = false;
  try {
    send_request(transport);
    resumed = wait_answered(transport);
  } catch (const exception& e) {
    errlog(rq_filter_log_area).log(0, format("reconnect failed: %1%", e.what()));
  }
  big_lock_guard lock;
  if (!resumed) {
    close();
    return;
  }
  if (m_no_delay_requested) quietly("no_delay", [&] { transport->no_delay(); });
  // The resend starts with the first queued packet.
  queue_empty();
}

}  // namespace rq_filter
}  // namespace vopa
