// Proxy credentials in the trial, against a real squid that asks for Basic:
// the forced account of the options, the provider after a refusal, the
// attempt's time-out while the provider is asked, and what a success
// leaves in the connect options.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/socket_test_support.h"
#include "runtime/scheduler_probes.h"
#include "runtime/semaphore.h"
#include "runtime/time_base.h"
#include "support/proxy_fixture.h"
#include "support/relay_test_state.h"
#include "tools/relay/relay_standin.h"
#include "tls/log_capture.h"
#include "transport/auto_transport.h"
#include "bridge_fakes.h"
#include "transport_test_support.h"

namespace {

using transport_test::options_map;
using strings = std::vector<std::string>;

standin::relay_standin_options with_tls() {
  standin::relay_standin_options options;
  options.credentials = qor_test::relay_test_credentials();
  return options;
}

class ProxyAccount : public socket_test::socket_layer_test {
 protected:
  // "https-proxy" through squid to the stand-in.
  options_map through_squid(options_map extra = {}) {
    options_map options{{"connect", "127.0.0.1:" + std::to_string(relay.port())},
                        {"force", "https-proxy"},
                        {"http_proxy", squid.address()}};
    // insert() keeps entries that exist already, so extra can add options such as the account but
    // cannot replace "connect", "force" or "http_proxy".
    options.insert(extra.begin(), extra.end());
    return transport_test::isolated(options);
  }

  // Connects with the options and the provider and checks the echo.
  vopa::object<rptTransport> connect(const options_map& options, options_map* connect_options = nullptr) {
    vopa::AutoTransport selection(options, last_success);
    selection.set_httpt_password(provider_handle);
    vopa::object<rptTransport> transport = selection.get_next(sink, false, 10, nullptr, nullptr, connect_options);
    if (!transport) return transport;
    transport.get()->send(vopa::netbuf::from_string("ping"));
    // The four bytes must come back from the relay, which proves that the tunnel carries data both
    // ways. A failed check is recorded, but the transport is still returned for TearDown() to
    // disconnect.
    EXPECT_EQ(sink->wait_bytes(4), "ping");
    return transport;
  }

  void TearDown() override {
    // Ends the connection while the relay, squid and the sink still exist, since members are
    // destroyed only after TearDown(). The handle is empty when a trial gave no transport.
    if (transport) transport.get()->disconnect();
    socket_layer_test::TearDown();
  }

  // The host and port under which the provider is asked; recorded calls read "first " or "retry "
  // followed by this key.
  std::string proxy_key() const { return "127.0.0.1:" + std::to_string(squid.port()); }

  transport_test::no_environment_proxy m_environment;
  standin::relay_standin relay{with_tls()};
  qor_test::proxy_server squid{{qor_test::proxy_program::squid, {qor_test::proxy_scheme::basic}}};
  // A plain pointer for reading the calls and setting the hook; provider_handle, declared next,
  // holds the object. squid has to come before both because its user and password are the answer.
  transport_test::recording_provider* provider = new transport_test::recording_provider(squid.user(), squid.password());
  vopa::object<vopa::httpt_password> provider_handle{provider};
  vopa::object<bridge_test::recording_sink> sink{new bridge_test::recording_sink};
  vopa::object<rptTransport> transport;
  std::string last_success;
};

TEST_F(ProxyAccount, ForcedAccountIsOfferedFirst) {
  log_capture log;
  options_map connect_options;
  transport = connect(through_squid({{"http_proxy_user", squid.user()}, {"http_proxy_password", squid.password()}}),
                      &connect_options);
  ASSERT_TRUE(transport) << squid.log_tail();
  EXPECT_TRUE(provider->calls().empty());
  EXPECT_EQ(log.matching("AutoTransport: trying forced account [" + squid.user() + "]").size(), 1u);
  // The options of a success hold the method, the proxy and the account that worked, but not the
  // "connect" address.
  EXPECT_EQ(connect_options, (options_map{{"force", "https-proxy"},
                                          {"http_proxy", squid.address()},
                                          {"http_proxy_user", squid.user()},
                                          {"http_proxy_password", squid.password()}}));
}

TEST_F(ProxyAccount, RefusedForcedAccountGoesToTheProviderOnce) {
  log_capture log;
  // The "not-" prefix makes the password differ from squid's whatever that is, so the account is
  // sure to be refused.
  transport =
      connect(through_squid({{"http_proxy_user", squid.user()}, {"http_proxy_password", "not-" + squid.password()}}));
  ASSERT_TRUE(transport) << squid.log_tail();
  // The question is a "retry" because an account has been refused by then; without a forced
  // account it would be a "first", as in the time-out case.
  EXPECT_EQ(provider->calls(), strings{"retry " + proxy_key()});
  EXPECT_EQ(log.matching("trying forced account").size(), 1u) << "the refused account was offered again";
}

TEST_F(ProxyAccount, TunnelWithoutAProxyNeverAsks) {
  options_map connect_options;
  transport = connect(transport_test::isolated({{"connect", "127.0.0.1:" + std::to_string(relay.port())},
                                                {"force", "wstun-direct"},
                                                {"http_proxy_user", "someone"},
                                                {"http_proxy_password", "secret"}}),
                      &connect_options);
  ASSERT_TRUE(transport);
  EXPECT_TRUE(provider->calls().empty());
  // The account stays in the resulting options although no proxy was there to use it.
  EXPECT_EQ(connect_options, (options_map{{"force", "wstun-direct"},
                                          {"http_proxy_user", "someone"},
                                          {"http_proxy_password", "secret"}}));
}

// While the provider answers (a person typing a password) the attempt's
// time-out stands still: the driven clock passes it many times over and the
// attempt still succeeds with the answer.
TEST_F(ProxyAccount, TimeOutDoesNotRunWhileTheProviderIsAsked) {
  // Starts at the present relative time, so the clock does not jump when it is put in place.
  sched_test::driven_clock clock{vopa::relative_time()};
  vopa::semaphore asked(0, 0), answer(0, 0);
  // Runs inside the provider's call: it reports that the question has arrived, then holds the
  // answer back. It refers to the local semaphores, so the trial must be joined before they go out
  // of scope.
  provider->before_answer = [&] {
    asked.post();
    answer.wait();
  };
  std::string failure;
  // The trial needs a thread of its own because it blocks in the provider while the test moves the
  // clock. An exception leaving a std::thread would end the process, so its text is kept for the
  // message below.
  std::thread trial([&] {
    try {
      transport = connect(through_squid());
    } catch (const vopa::exception& e) {
      failure = e.description();
    }
  });
  const bool was_asked = sched_test::wait_for(asked);
  EXPECT_TRUE(was_asked);
  if (was_asked) clock.set(clock.time() + 100000);
  // Posted even when the question was not seen in time; otherwise a provider asked late would wait
  // for ever and join() would never return.
  answer.post();
  // After the join the trial's writes to transport and failure can be read without a lock.
  trial.join();
  EXPECT_TRUE(transport) << failure << "\n" << squid.log_tail();
  EXPECT_EQ(provider->calls(), strings{"first " + proxy_key()});
}

}  // namespace
