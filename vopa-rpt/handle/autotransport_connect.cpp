#include "handle/autotransport_connect.h"

#include <utility>

#include "base/exception.h"
#include "handle/autotransport_redirect.h"
#include "http/cgi_params.h"
#include "log/errlog.h"
#include "mux/rpt_mux.h"
#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "settings/storage_location.h"
#include "transport/auto_transport.h"

using vopa::big_lock_guard;

namespace {

constexpr const char* area = vopa::AutoTransport::log_area;

void log_line(const char* text) { vopa::errlog(area).log(0, text); }

std::string option(const autotransport_& state, const char* name) {
  const auto found = state.options.find(name);
  return found == state.options.end() ? std::string() : found->second;
}

// A multiplexer that did not become the handle's is ended, not only
// released: its transport would otherwise stay open until the relay closes
// it.
void end(const vopa::object<vopa::rptMux>& mux) noexcept {
  vopa::notify_sink(area, [&] { mux->disconnect(); });
}

// One call of autotransport_connect: its passes, one candidate each.
class connect_call {
 public:
  connect_call(vopa::object<autotransport_> state, long timeout_seconds,
               const autotransport_sink::callbacks& callbacks)
      : m_state(std::move(state)), m_timeout(timeout_seconds), m_callbacks(callbacks) {
    big_lock_guard lock;
    m_geo_allowed = m_state->georeconnect;
    m_service = m_state->servicereconnect;
  }

  // True once a pass connected; throws when the selection has no candidate
  // left.
  bool run() {
    while (!pass()) {
    }
    return true;
  }

 private:
  // What a pass needs of the handle, read under the big lock.
  struct destination {
    std::string original, connect, additional;
    bool capture_reproduce = false;
    vopa::object<vopa::AutoTransport> selection;
  };

  destination prepare() {
    big_lock_guard lock;
    autotransport_& state = *m_state;
    // An earlier connection ends here (its broken callback runs); after a
    // redirect the selection goes too, so that the next one is built from
    // the changed options.
    state.disconnect_(m_rebuild);
    destination d{option(state, "original"), option(state, "connect"), option(state, "additional"),
                  state.capture_reproduce, {}};
    state.transport_name.clear();
    state.description.clear();
    state.build_selection();
    d.selection = state.selector;
    return d;
  }

  // One candidate: true when it connected.
  bool pass() {
    vopa::object<autotransport_sink> sink(new autotransport_sink);
    const destination d = prepare();
    vopa::object<vopa::rptMux> mux(new vopa::rptMux(vopa::object<vopa::rptMuxSink>(sink),
                                                    d.original, d.connect, d.additional, "",
                                                    riro::CurrentUser, ""));
    if (m_geo_allowed) mux->allow_georeconnect();
    if (!m_service.empty()) mux->allow_servicereconnect(m_service, false);

    std::string method, description;
    std::map<std::string, std::string> reproduce;
    vopa::object<rptTransport> transport;
    try {
      transport = d.selection->get_next(vopa::object<rptTransportSink>(mux), true, m_timeout,
                                        &method, &description,
                                        d.capture_reproduce ? &reproduce : nullptr);
    } catch (...) {
      end(mux);
      throw;
    }
    m_rebuild = false;
    if (!transport) {
      end(mux);
      return false;
    }

    try {
      mux->start_and_wait(transport, m_timeout);
      take(mux, sink, method, description, d.capture_reproduce ? &reproduce : nullptr);
      return true;
    } catch (const vopa::rptMux::servicereconnect& redirect) {
      log_line("doing servicereconnect...");
      end(mux);
      big_lock_guard lock;
      follow_service_address(*m_state, redirect.address);
      m_service.clear();  // offered once per call
      m_rebuild = true;
    } catch (const vopa::rptMux::georeconnect&) {
      log_line("doing georeconnect...");
      end(mux);
      big_lock_guard lock;
      follow_georeconnect(*m_state);
      m_geo_allowed = false;  // at most once per call
      m_rebuild = true;
    } catch (...) {
      // The handshake failed or timed out, the relay sent no connection
      // data or the transport broke: the same selection goes on.
      end(mux);
    }
    return false;
  }

  // The ready multiplexer becomes the handle's, and its sink is armed with
  // the caller's callbacks. Throws when the connection ended meanwhile.
  void take(const vopa::object<vopa::rptMux>& mux, const vopa::object<autotransport_sink>& sink,
            const std::string& method, const std::string& description,
            const std::map<std::string, std::string>* reproduce) {
    big_lock_guard lock;
    std::string definition = mux->get_connection_def();
    std::string server = mux->get_server();
    std::string options = autotransport_connect_options_text(
        description, reproduce ? *reproduce : std::map<std::string, std::string>(), method);
    std::string name = method;
    std::string report = description;
    // Armed under the same lock as the handle takes it, so no event slips in
    // between; a break that came first would never be told. Nothing after
    // the arming can fail.
    if (!sink->arm(m_callbacks)) throw vopa::exception("the connection ended during its start");
    autotransport_& state = *m_state;
    state.transport_name = std::move(name);
    state.description = std::move(report);
    state.mux = mux;
    state.sink = sink;
    state.connection_def_text = std::move(definition);
    state.connect_options = std::move(options);
    state.server = std::move(server);
  }

  const vopa::object<autotransport_> m_state;
  const long m_timeout;
  const autotransport_sink::callbacks m_callbacks;
  bool m_geo_allowed = false;
  std::string m_service;
  bool m_rebuild = false;
};

}  // namespace

std::string autotransport_connect_options_text(const std::string& description,
                                               const std::map<std::string, std::string>& reproduce,
                                               const std::string& transport) {
  std::map<std::string, std::string> kept = reproduce;
  kept.erase("http_proxy_password");
  return vopa::cgi_get_param({{"info::description", description},
                              {"info::reproduce", vopa::cgi_get_param(kept, vopa::urlencode_strict)},
                              {"info::transport", transport}},
                             vopa::urlencode_strict);
}

extern "C" {

int autotransport_connect(autotransport* handle, int timeout_seconds, void* user,
                          autotransport_received_fn received, autotransport_broken_fn broken,
                          autotransport_queue_empty_fn queue_empty,
                          autotransport_channel_closed_fn channel_closed,
                          autotransport_channel_error_fn channel_error, autotransport_pong_fn pong) {
  try {
    const long timeout = timeout_seconds < 0 ? vopa::AutoTransport::default_timeout : timeout_seconds;
    connect_call call(autotransport::hold(handle), timeout,
                      {user, received, broken, queue_empty, channel_closed, channel_error, pong});
    return call.run() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
