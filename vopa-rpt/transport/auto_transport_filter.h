#pragma once

#include <map>
#include <string>

#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "transport/httpt_password.h"

namespace vopa {

// The progress callback of a transport selection: the user data, then one
// line about what is being tried.
using transport_report_fn = void (*)(void* data, const std::string& text);

// A layer that a transport selection puts over each transport it connects
// (the reconnecting filter). Held through vopa::object<AutoTransportFilter>.
class AutoTransportFilter {
 public:
  // The filter's receiver of one attempt's transport; start puts the filter
  // on it.
  class Sink : public rptTransportSink {
   public:
    ~Sink() override = default;
    // Takes over the connected transport of the attempt (timeout in seconds,
    // the attempt's connect options) and returns the transport to hand to
    // the caller in its place; throws vopa::exception to refuse it.
    virtual object<rptTransport> start(object<rptTransport> transport, long timeout,
                                       std::map<std::string, std::string>* connect_options) = 0;
  };

  virtual ~AutoTransportFilter() = default;
  // Called once, when the selection builds its list: the selection's
  // options, its remembered attempt (the caller's string), its progress
  // callback with the user data and its proxy credentials provider.
  virtual void configure(const std::map<std::string, std::string>& options, std::string& last_success,
                         transport_report_fn report, void* report_data,
                         object<httpt_password> password) = 0;
  // A new receiver for one attempt, over the user's sink.
  virtual object<Sink> create_sink(object<rptTransportSink> sink) = 0;
};

}  // namespace vopa
