/*
 * Walks the candidate list until a candidate yields a transport. get_next decides whether a filter
 * has a say in each connection, get_next_ does the walking and the retries, and attempt runs a
 * single candidate and waits for its outcome. The position and the remaining retries are kept in
 * the object, so a later call goes on behind the last candidate instead of starting over. Proxy
 * settings are worked out once per destination address and then shared by the attempts and the
 * connect options.
 */
#include <utility>

#include "log/fmt_dbg.h"
#include "net/hostport.h"
#include "net/proxy_detect.h"
#include "runtime/big_lock.h"
#include "runtime/time_base.h"
#include "runtime/semaphore.h"
#include "transport/auto_transport.h"
#include "transport/rpt_netmt_connect_sink.h"
#include "transport/transport_connect.h"
#include "transport/transport_method.h"

// The trial half of the transport selection: the attempts, one candidate
// after another, and what a success leaves behind.

namespace vopa {
namespace {

fmt_dbg log_line() { return fmt_dbg(AutoTransport::log_area); }

// An address and a port, and the second address of a GET/POST tunnel: what
// a remembered attempt might lack.
bool complete(const transport_method& method, const AutoTransport::cmd& candidate) {
  // Guards the elements that attempt and start_attempt read by index without a check of their own.
  return !candidate.addresses.empty() && !candidate.ports.empty() &&
         (!method.needs_original || candidate.addresses.size() >= 2);
}

void put_if_set(std::map<std::string, std::string>& out, const char* name, const std::string& value) {
  // An empty value leaves the map as it is, an earlier entry of that name included.
  if (!value.empty()) out[name] = value;
}

}  // namespace

object<rptTransport> AutoTransport::get_next(object<rptTransportSink> sink, bool one_attempt, long timeout,
                                             std::string* method_out, std::string* description_out,
                                             std::map<std::string, std::string>* connect_options_out) {
  init();
  // A connect_timeout of 30 wins over an argument of 10; 0 leaves the choice to the caller.
  const long t = connect_timeout != 0 ? connect_timeout : timeout;
  if (!filter) return get_next_(sink, one_attempt, t, method_out, description_out, connect_options_out);
  while (true) {
    object<AutoTransportFilter::Sink> wrapper = filter.get()->create_sink(sink);
    std::map<std::string, std::string> options_of_attempt;
    // One candidate per round even if the caller allows more, so that the filter can refuse each
    // connection separately. Without one_attempt the loop ends with a started transport or with
    // the exception get_next_ throws once list and retries are used up.
    object<rptTransport> connected =
        get_next_(wrapper, true, t, method_out, description_out, &options_of_attempt);
    if (!connected) {
      if (one_attempt) return {};
      continue;
    }
    // Copied before start, which gets a pointer to the attempt's own map.
    if (connect_options_out) *connect_options_out = options_of_attempt;
    try {
      return wrapper.get()->start(connected, t, &options_of_attempt);
    } catch (...) {
      // A refusal by the filter counts as a failed attempt. The position is already past this
      // candidate, so the next round takes the one after it.
      if (one_attempt) return {};
    }
  }
}

object<rptTransport> AutoTransport::get_next_(object<rptTransportSink> sink, bool one_attempt, long timeout,
                                              std::string* method_out, std::string* description_out,
                                              std::map<std::string, std::string>* connect_options_out) {
  fmt_dbg log = log_line();
  log.fmt_verbose("trying to get a transport (%1% secs timeout)", timeout);
  // Both are cleared first, so a call that fails does not show the result of an earlier one.
  if (method_out) method_out->clear();
  last_success.clear();
  while (true) {
    if (position >= static_cast<int>(transports.size()) || transports[position].method == "cut") {
      // With retry at 2 the list is walked up to three times: the first two ends each use up one
      // retry, the third throws. An empty list goes through its retries in the same way.
      if (retry <= 0) {
        log.fmt_verbose("no working transport found");
        throw exception(find_transport_e);
      }
      log.fmt_verbose("retries left: %1%", retry);
      --retry;
      position = 0;
      if (retry_interval > 0) {
        log.fmt_verbose("sleeping between retries: %1% secs...", retry_interval);
        // Nothing else can reach this temporary semaphore to post it, so the wait is a plain
        // sleep.
        semaphore(0, 0).wait(static_cast<long>(retry_interval));
      }
      continue;
    }
    const cmd candidate = transports[position];
    bool tried = false;
    object<rptTransport> transport = attempt(candidate, sink, timeout, description_out, tried);
    // Advances whatever the outcome, so a failed candidate is not repeated before the next walk of
    // the list.
    ++position;
    // Reported candidates do not count as attempts, so even a one_attempt call runs on to the end
    // of the list.
    if (!tried) continue;  // test mode
    if (transport) {
      log.fmt_verbose("success %1%", candidate.method);
      last_success = stored_form(candidate);
      if (method_out) *method_out = candidate.method;
      if (connect_options_out) fill_connect_options(candidate, *connect_options_out);
      return transport;
    }
    if (one_attempt) return {};
  }
}

// tried stays false in test mode, where the candidate is only reported.
object<rptTransport> AutoTransport::attempt(const cmd& candidate, const object<rptTransportSink>& sink,
                                            long timeout, std::string* description_out, bool& tried) {
  fmt_dbg log = log_line();
  // Set before anything can fail: an unknown method, an incomplete candidate or a missing proxy
  // also counts as an attempt and ends a one_attempt call.
  tried = true;
  const transport_method* method = find_transport_method(candidate.method);
  if (!method) {
    log.fmt_verbose("skipping method [%1%]", candidate.method);
    return {};
  }
  object<rptTransport> transport;
  try {
    if (!complete(*method, candidate)) {
      log.fmt_verbose("exception occured");
      return {};
    }
    attempt_credentials credentials;
    std::string proxy;
    if (method->proxy != method_proxy::none) {
      const http_proxy_data& data = get_http_proxy_data(candidate.addresses[0]);
      proxy = method->proxy == method_proxy::http ? data.http_proxy : data.https_proxy;
      if (proxy.empty()) {
        log.fmt_verbose("exception occured");
        return {};
      }
      credentials.forced_user = data.user;
      credentials.forced_password = data.password;
    } else if (method->tunnel) {
      // Direct tunnels take the account straight from the options, with no proxy lookup; direct
      // TCP and TLS get no account.
      get_http_proxy_account(credentials.forced_user, credentials.forced_password);
    }
    credentials.provider = password;

    const std::string description = describe_candidate(
        *method, hostport::make(candidate.addresses[0], candidate.ports[0]), proxy, candidate.priority);
    log.fmt_verbose("%1%", description);
    report_line(description);
    if (description_out) *description_out = description;
    if (test) {
      tried = false;
      return {};
    }

    // start_attempt returns at once; the bridge is what this thread waits on for the outcome.
    refc_obj<rpt_netmt_connect_sink> bridge = rpt_netmt_connect_sink::create();
    start_attempt(*method, candidate, proxy, to_timer_t(timeout), mtu, std::move(credentials),
                  bridge->set_sink(sink));
    transport = bridge->wait_transport();
  } catch (const exception& e) {
    // The failure ends here and leaves transport empty, which get_next_ takes as the sign to go
    // on.
    log.fmt_verbose("exception: %1%", e.description());
  } catch (...) {
    log.fmt_verbose("exception occured");
  }
  // Any nonempty text switches this on, and an exception from no_delay does not cost the
  // connection.
  if (!option("no_delay").empty()) {
    try {
      transport.get()->no_delay();
    } catch (...) {
    }
  }
  return transport;
}

void AutoTransport::report_line(const std::string& text) {
  if (!report) return;
  // The callback runs under the big lock, which is not taken when there is no callback.
  big_lock_guard hold;
  report(report_data, text);
}

void AutoTransport::fill_connect_options(const cmd& candidate, std::map<std::string, std::string>& out) {
  out["force"] = candidate.method;
  for (const char* name : {"mtu", "wininethtml", "http", "https", "connect_timeout"}) put_if_set(out, name, option(name));
  if (candidate.lb != no_lb_server) out["lb"] = stringify(candidate.lb);
  // Used without a null check: the candidate has just produced a transport, so its method is in
  // the table.
  const transport_method* method = find_transport_method(candidate.method);
  if (method->proxy != method_proxy::none) {
    const http_proxy_data& data = get_http_proxy_data(candidate.addresses[0]);
    put_if_set(out, "http_proxy_user", data.user);
    put_if_set(out, "http_proxy_password", data.password);
    put_if_set(out, "http_proxy_pac", data.pac);
    put_if_set(out, "http_proxy", data.http_proxy);
    // Equal proxies are written once, as get_http_proxy_data lets a lone http_proxy serve both.
    if (data.https_proxy != data.http_proxy) put_if_set(out, "http_proxy_ssl", data.https_proxy);
  } else if (method->tunnel) {
    std::string user, secret;
    get_http_proxy_account(user, secret);
    put_if_set(out, "http_proxy_user", user);
    put_if_set(out, "http_proxy_password", secret);
  }
}

void AutoTransport::get_http_proxy_account(std::string& user, std::string& secret) {
  user = option("http_proxy_user");
  secret = option("http_proxy_password");
}

AutoTransport::http_proxy_data& AutoTransport::get_http_proxy_data(const std::string& destination) {
  auto known = proxy_data.find(destination);
  // A known destination keeps its first result, even if the proxy options change later.
  if (known != proxy_data.end()) return known->second;
  http_proxy_data data;
  get_http_proxy_account(data.user, data.password);
  // One proxy option alone serves both.
  std::string http = option("http_proxy");
  std::string https = option("http_proxy_ssl");
  if (https.empty()) https = http;
  if (http.empty()) http = https;
  // If this throws, nothing has been stored yet and the next call for the destination detects
  // again.
  http_proxy_detect(data.from_system, data.http_proxy, data.https_proxy, data.pac, destination,
                    http_proxy_setting(http, https), option("http_proxy_pac"));
  return proxy_data.emplace(destination, std::move(data)).first->second;
}

}  // namespace vopa
