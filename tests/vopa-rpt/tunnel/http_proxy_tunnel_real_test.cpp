// The CONNECT tunnel through real web proxies (squid, tinyproxy) to the
// relay stand-in, with each authentication scheme the proxies offer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket_test_support.h"
#include "recording_password.h"
#include "support/proxy_fixture.h"
#include "support/relay_test_state.h"
#include "tools/relay/relay_standin.h"
#include "tunnel/http_proxy_tunnel.h"

namespace {

using qor_test::proxy_program;
using qor_test::proxy_scheme;

struct proxy_case {
  std::string name;
  qor_test::proxy_config proxy;
  bool tls;
};

std::string case_name(const testing::TestParamInfo<proxy_case>& info) { return info.param.name; }

void PrintTo(const proxy_case& c, std::ostream* out) { *out << c.name; }

class http_proxy_tunnel_real_test : public socket_test::socket_layer_test,
                                    public testing::WithParamInterface<proxy_case> {
 protected:
  // Opens the tunnel through proxy to the stand-in with the given password.
  void open(const qor_test::proxy_server& proxy, const std::string& password) {
    // The user name is the proxy's own, while the password comes from the caller, so the refusal
    // test can change just that part.
    provider = vopa::refc_obj<recording_password>(new recording_password(proxy.user(), password));
    sink = vopa::refc_obj<socket_test::recording_connect_sink>(new socket_test::recording_connect_sink());
    events = vopa::refc_obj<socket_test::recording_sink>(new socket_test::recording_sink());
    // Attached before the connect starts, so the recorder is in place when the transport begins to
    // deliver.
    sink->set_events(events);
    const bool tls = GetParam().tls;
    const std::string target = "127.0.0.1:" + std::to_string(relay.port());
    // Both branches take the same target, proxy and provider and report to the same sink, so the
    // tests needn't know which one ran.
    if (tls)
      vopa::https_proxy_netmt(10000, sink, target, proxy.address(), provider, {});
    else
      vopa::make_http_proxy_connector(vopa::make_connect_context(10000, target, proxy.address(), provider, {}),
                                      false)
          ->connect(sink);
    // Waits for an outcome of either kind; the callers check whether it was a connection or a
    // failure. ASSERT_TRUE returns from the function it stands in, which is why open returns void.
    ASSERT_TRUE(sink->wait(std::chrono::seconds(20)));
  }

  void TearDown() override {
    // The sink is still empty if the test ended before open, for example because the proxy didn't
    // start.
    if (sink) sink->disconnect();
    socket_layer_test::TearDown();
  }

  // The lambda is called on the spot, since the relay takes its options in the constructor and the
  // credentials have to be set before that.
  standin::relay_standin relay{[] {
    standin::relay_standin_options options;
    options.credentials = qor_test::relay_test_credentials();
    return options;
  }()};
  vopa::refc_obj<recording_password> provider;
  vopa::refc_obj<socket_test::recording_connect_sink> sink;
  vopa::refc_obj<socket_test::recording_sink> events;
};

TEST_P(http_proxy_tunnel_real_test, carries_bytes_both_ways_with_the_right_credentials) {
  qor_test::proxy_server proxy(GetParam().proxy);
  open(proxy, proxy.password());
  // The proxy's log is added to the message because the reason for a refusal is often visible only
  // there.
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason() << "\n" << proxy.log_tail();
  vopa::netbuf hello = vopa::netbuf::from_string("hello through the proxy");
  sink->transport()->send(hello);
  // 23 is the length of the greeting, so the wait ends once the whole echo is back.
  EXPECT_EQ(events->wait_bytes(23), "hello through the proxy");
  // An open proxy must never ask for credentials. One with authentication asks exactly once, also
  // when it offers several schemes or a scheme needs more than one round, as NTLM does.
  const std::size_t prompts = GetParam().proxy.schemes.empty() ? 0 : 1;
  EXPECT_EQ(provider->calls().size(), prompts);
}

// Proxies that check the password (squid's NTLM helper takes any).
using http_proxy_tunnel_refusal_test = http_proxy_tunnel_real_test;

// The alias names the same class, but gtest keeps suites apart by the name written in TEST_P, so
// this test gets its own list of proxies.
TEST_P(http_proxy_tunnel_refusal_test, a_wrong_password_fails_the_attempt) {
  qor_test::proxy_server proxy(GetParam().proxy);
  // The prefix makes the password differ from the right one whatever that is.
  open(proxy, "not-" + proxy.password());
  EXPECT_EQ(sink->failed_count(), 1);
  // The provider gives the same wrong answer each time, so the attempt has to stop asking by
  // itself, after three requests at the latest.
  EXPECT_LE(provider->calls().size(), 3u);
}

// Covers both proxy programs with and without authentication, and plain as well as TLS tunnels.
// The cases with several schemes also vary their order, such as NTLM before basic.
INSTANTIATE_TEST_SUITE_P(
    proxies, http_proxy_tunnel_real_test,
    testing::Values(proxy_case{"squid_open", {proxy_program::squid, {}}, false},
                    proxy_case{"squid_basic", {proxy_program::squid, {proxy_scheme::basic}}, false},
                    proxy_case{"squid_digest_tls", {proxy_program::squid, {proxy_scheme::digest}}, true},
                    proxy_case{"squid_ntlm", {proxy_program::squid, {proxy_scheme::ntlm}}, false},
                    proxy_case{"squid_ntlm_tls", {proxy_program::squid, {proxy_scheme::ntlm}}, true},
                    proxy_case{"squid_all_basic_first_tls",
                               {proxy_program::squid, {proxy_scheme::basic, proxy_scheme::digest, proxy_scheme::ntlm}},
                               true},
                    proxy_case{"squid_ntlm_then_basic", {proxy_program::squid, {proxy_scheme::ntlm, proxy_scheme::basic}},
                               false},
                    proxy_case{"tinyproxy_open_tls", {proxy_program::tinyproxy, {}}, true},
                    proxy_case{"tinyproxy_basic", {proxy_program::tinyproxy, {proxy_scheme::basic}}, false},
                    proxy_case{"tinyproxy_basic_tls", {proxy_program::tinyproxy, {proxy_scheme::basic}}, true}),
    case_name);

// May reuse the prefix and case names of the list above because the suite name differs. The
// NTLM-only setups are left out, as a wrong password would be accepted there.
INSTANTIATE_TEST_SUITE_P(
    proxies, http_proxy_tunnel_refusal_test,
    testing::Values(proxy_case{"squid_basic", {proxy_program::squid, {proxy_scheme::basic}}, false},
                    proxy_case{"squid_digest", {proxy_program::squid, {proxy_scheme::digest}}, false},
                    proxy_case{"squid_ntlm_then_basic", {proxy_program::squid, {proxy_scheme::ntlm, proxy_scheme::basic}},
                               false},
                    proxy_case{"tinyproxy_basic", {proxy_program::tinyproxy, {proxy_scheme::basic}}, false}),
    case_name);

}  // namespace
