#pragma once

#include <map>
#include <string>

#include "runtime/object.h"
#include "transport/auto_transport_filter.h"
#include "transport/httpt_password.h"

// The objects of the reconnecting filter (reconnect_queue_filter.h), for the
// filter's own files and its tests: the filter, the sink of one filtered
// connection (rq_filter_sink.h), the wrapper each underlying transport
// reports to (rq_filter_wrapper.h) and the transport handed to the user
// (rq_filter_sender.h).
namespace vopa::rq_filter {

// What every connection of one selection shares: the selection's options,
// progress callback and proxy credentials, for the reconnects.
class filter : public AutoTransportFilter {
 public:
  class sink;

  explicit filter(long long reconnect_delay_ms);

  // Stores copies of all but last_success, replacing earlier ones.
  void configure(const std::map<std::string, std::string>& options, std::string& last_success,
                 transport_report_fn report, void* report_data, object<httpt_password> password) override;
  // A new wrapper over the user's sink, for one attempt of the trial.
  object<Sink> create_sink(object<rptTransportSink> user) override;

  // What configure stored, read under the big lock (a reconnect reads them
  // on a pool thread while another selection of the same handle may
  // configure the filter again).
  std::map<std::string, std::string> options() const;
  void report(transport_report_fn& fn, void*& data) const;
  object<httpt_password> password() const;
  long long reconnect_delay_ms() const { return m_reconnect_delay_ms; }

 private:
  std::map<std::string, std::string> m_options;
  transport_report_fn m_report = nullptr;
  void* m_report_data = nullptr;
  object<httpt_password> m_password;
  const long long m_reconnect_delay_ms;
};

}  // namespace vopa::rq_filter
