/*
 * Turns one candidate of the transport selection into a running connection attempt. start_attempt
 * puts a connect time-out around the caller's sink, then picks plain TCP, TLS or a tunnel by the
 * method's kind. Each tunnel gets a password object that offers the forced account once and then
 * turns to the provider. That object shares the clock of the time-out, which lets it stop the time
 * while the provider answers.
 */
#include "transport/transport_connect.h"

#include <mutex>
#include <utility>

#include "log/fmt_dbg.h"
#include "net/connect_timeout.h"
#include "net/hostport.h"
#include "net/settings_filter.h"
#include "net/tcp_connect.h"
#include "runtime/scheduler.h"
#include "tls/netmt_fake_ssl.h"
#include "transport/auto_transport.h"
#include "transport/rpt_httpt_password.h"
#include "transport/tcp_socket_csettings.h"
#include "tunnel/http_proxy_tunnel.h"
#include "tunnel/httpt_getpost_tunnel.h"
#include "tunnel/wstun.h"

namespace vopa {
namespace {

// The credentials of one tunnel attempt: the forced account once, then the
// provider, with the attempt's time-out paused while the provider answers
// (a person may be typing a password).
class cached_pwd : public httpt_password {
 public:
  cached_pwd(attempt_credentials credentials, refc_obj<connect_timeout_clock> clock)
      : m_forced_user(std::move(credentials.forced_user)),
        m_forced_password(std::move(credentials.forced_password)),
        m_provider(std::move(credentials.provider)),
        m_clock(std::move(clock)) {}

  // With a forced user "u", a first call with rejected false returns "u" without asking the
  // provider; the next call finds the account used up and asks.
  void get_credentials(bool rejected, std::string proxy, std::string& user, std::string& password) override {
    {
      std::lock_guard<std::mutex> hold(m_forced_lock);
      if (!rejected && !m_forced_user.empty()) {
        fmt_dbg(AutoTransport::log_area).fmt_verbose("trying forced account [%1%]", m_forced_user);
        // The exchange empties the fields under the lock, so two connections asking at once cannot
        // both be given the forced account.
        user = std::exchange(m_forced_user, std::string());
        password = std::exchange(m_forced_password, std::string());
        return;
      }
      // A rejection also discards a forced account not yet handed out, so no later call offers it.
      m_forced_user.clear();
      m_forced_password.clear();
    }
    // The lock is released by now, so a slow answer does not block the tunnel's other connection
    // at the forced account.
    httpt_password* provider = m_provider.get();
    // The destructor resumes the clock on each way out, an exception from the provider included.
    struct paused {
      connect_timeout_clock& clock;
      explicit paused(connect_timeout_clock& c) : clock(c) { clock.pause(); }
      ~paused() { clock.resume(); }
    } hold(*m_clock);
    provider->get_credentials(rejected, std::move(proxy), user, password);
  }

 private:
  // The GET and the POST connection of a tunnel may ask at once.
  std::mutex m_forced_lock;
  std::string m_forced_user;
  std::string m_forced_password;
  object<httpt_password> m_provider;
  refc_obj<connect_timeout_clock> m_clock;
};

}  // namespace

void start_attempt(const transport_method& method, const transport_candidate& candidate,
                   const std::string& proxy, long long timeout_ms, int mtu, attempt_credentials credentials,
                   const refc_obj<i_netmt_connect_sink>& sink) {
  // Set by the call below, so tunnel_password, which hands it to cached_pwd, may run only after
  // that.
  refc_obj<connect_timeout_clock> clock;
  refc_obj<i_netmt_connect_sink> timed = create_netmt_connect_timeout(scheduler_pool(), sink, timeout_ms, clock);
  refc_obj<i_netmt_connection_settings> settings = create_tcp_socket_csettings(mtu);
  // Read without a check, like addresses[1] further down; AutoTransport::attempt tests the
  // candidate with complete before it calls.
  const std::string& address = candidate.addresses[0];
  const int port = candidate.ports[0];
  const std::string host_port = hostport::make(address, port);

  // Plain connections get the settings through a filter around their sink, while the tunnel
  // functions take the settings object themselves.
  const auto tcp = [&](refc_obj<i_netmt_connect_sink> outcome) {
    tcp_connect(i_netmt_connection_settings::create_netmt_connect_sink_filter(outcome, settings), address, port);
  };
  // Moves the credentials out, so it can serve one call; each case of the switch uses it at most
  // once.
  const auto tunnel_password = [&] {
    return rpt_httpt_password(object<httpt_password>(new cached_pwd(std::move(credentials), clock)));
  };
  const bool tls = method.kind == transport_kind::wsstun_direct || method.kind == transport_kind::wsstun_proxy;
  switch (method.kind) {
    case transport_kind::direct:
      tcp(timed);
      return;
    case transport_kind::https_direct:
      tcp(netmt_fake_ssl_if_available(timed));
      return;
    case transport_kind::httpt_direct:
      httpt_netmt(timeout_ms, timed, host_port, candidate.addresses[1], tunnel_password(), settings);
      return;
    case transport_kind::httpt_proxy:
      httpt_proxy_netmt(timeout_ms, timed, host_port, proxy, candidate.addresses[1], tunnel_password(), settings);
      return;
    case transport_kind::https_proxy:
      https_proxy_netmt(timeout_ms, timed, host_port, proxy, tunnel_password(), settings);
      return;
    case transport_kind::wstun_direct:
    case transport_kind::wsstun_direct:
      wstun_netmt(timeout_ms, timed, host_port, tls, tunnel_password(), settings);
      return;
    case transport_kind::wstun_proxy:
    case transport_kind::wsstun_proxy:
      wstun_proxy_netmt(timeout_ms, timed, host_port, proxy, tls, tunnel_password(), settings);
      return;
  }
}

}  // namespace vopa
