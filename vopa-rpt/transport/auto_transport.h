#pragma once

#include <map>
#include <string>
#include <vector>

#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "transport/auto_transport_filter.h"
#include "transport/httpt_password.h"
#include "transport/transport_candidate.h"

namespace vopa {

// The description of the failure once every transport was tried: callers
// that show it to a user recognise it by this text.
inline constexpr const char* find_transport_e = "Could not find any working transport";

// The transport selection of one relay connection. From an options map
// (destination and ports, web proxy, preferences) it builds an ordered list
// of candidate attempts over the nine transport methods, then tries them from
// a position kept between calls until one connects, and remembers in the
// caller's string the attempt that worked, which the next selection tries
// first.
//
//   std::string last;  // kept by the caller, possibly across runs
//   vopa::AutoTransport selection(options, last);
//   selection.set_report(&show_progress, ui);
//   vopa::object<rptTransport> t = selection.get_next(mux, false, vopa::AutoTransport::default_timeout,
//                                                     &method, &description, &connect_options);
//
// Set the report callback, the credentials provider and the filter before
// the first get_next: the list is built then, and the filter is handed the
// callback and the provider once. One thread at a time uses the object;
// get_next blocks it for the attempts.
class AutoTransport {
 public:
  using cmd = transport_candidate;

  // What the trial knows of the web proxy for one destination host; looked
  // up once per destination and kept for the life of the selection.
  struct http_proxy_data {
    std::string http_proxy;   // host:port, or empty
    std::string https_proxy;  // host:port, or empty
    std::string pac;
    std::string user;         // the forced proxy account ("http_proxy_user")
    std::string password;     // and its password ("http_proxy_password")
    bool from_system = false; // taken from the system's proxy settings
  };

  // Seconds of one attempt for callers that have no time-out of their own.
  static constexpr long default_timeout = 20;
  // The log area of the selection and its attempts.
  static constexpr const char* log_area = "AutoTransport";

  // Copies the options; the option "test" (any value) makes the trial report
  // each candidate without connecting. last_success holds the stored form of
  // the last successful attempt or is empty; the caller keeps it alive as
  // long as this object.
  AutoTransport(const std::map<std::string, std::string>& options, std::string& last_success);
  AutoTransport(const AutoTransport&) = delete;
  AutoTransport& operator=(const AutoTransport&) = delete;

  void set_report(transport_report_fn fn, void* data);
  // An empty handle clears it.
  void set_httpt_password(object<httpt_password> provider);
  void set_filter(object<AutoTransportFilter> filter);

  // Builds the candidate list; runs once (the first get_next calls it),
  // later calls return at once, also after a failure. Throws vopa::exception
  // "Error parsing <address:ports...> parameter" for an unreadable
  // "connect".
  void init();

  // Tries candidates from the current position and returns the first
  // transport that connects, reporting to sink from its first byte. With
  // one_attempt only one candidate is tried and a failure returns an empty
  // handle; the next call goes on with the next candidate. timeout is the
  // seconds of one attempt (the option "connect_timeout" replaces it).
  // method_out and description_out (when not null) get the method that
  // connected and the description of the last candidate tried;
  // connect_options_out the options that describe the success. With a
  // filter, its transport over the connected one is returned. Throws
  // vopa::exception "Could not find any working transport" once the list,
  // with every further pass the option "retry" allows, is used up.
  object<rptTransport> get_next(object<rptTransportSink> sink, bool one_attempt, long timeout,
                                std::string* method_out, std::string* description_out,
                                std::map<std::string, std::string>* connect_options_out);
  // get_next without the filter.
  object<rptTransport> get_next_(object<rptTransportSink> sink, bool one_attempt, long timeout,
                                 std::string* method_out, std::string* description_out,
                                 std::map<std::string, std::string>* connect_options_out);

  // Reports and logs every candidate without connecting (a test-mode walk of
  // the whole list); the position is kept.
  void get_transports();

  // The forced proxy account of the options.
  void get_http_proxy_account(std::string& user, std::string& password);
  // The destination's proxy data, looked up on the first call.
  http_proxy_data& get_http_proxy_data(const std::string& destination);

 private:
  struct target;

  std::vector<target> make_targets(const std::string& host);
  void add_candidates(const std::vector<target>& targets, int http_port, int https_port,
                      const std::vector<int>& direct_ports);
  void apply_boost();
  void regroup_forced();
  void put_last_success_first(const std::vector<target>& targets);
  bool method_allowed(const std::string& method) const;
  bool has(const char* option) const;
  std::string option(const char* name) const;

  // One attempt of the trial: the connected transport or an empty handle.
  object<rptTransport> attempt(const cmd& candidate, const object<rptTransportSink>& sink, long timeout,
                               std::string* description_out, bool& tried);
  void report_line(const std::string& text);
  void fill_connect_options(const cmd& candidate, std::map<std::string, std::string>& out);

  std::vector<cmd> transports;
  std::string& last_success;
  transport_report_fn report = nullptr;
  void* report_data = nullptr;
  object<httpt_password> password;
  bool test = false;
  int position = 0;
  int mtu = 0;
  bool initialized = false;
  std::map<std::string, std::string> options;
  int retry = 0;
  int retry_interval = 0;
  long connect_timeout = 0;
  std::map<std::string, http_proxy_data> proxy_data;
  object<AutoTransportFilter> filter;
  // The force list: method name to its position in the list.
  std::map<std::string, int> forced;
};

}  // namespace vopa
