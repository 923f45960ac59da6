// The multiplexer through the transport selection to the relay stand-in in
// this process: the handshake, the pinned certificate, the connection keys
// (full, then cached) and an echo channel inside TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "mux/mux_test_support.h"
#include "mux/rpt_mux.h"
#include "net/socket_test_support.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/relay_state.h"
#include "tools/relay/test_services.h"
#include "transport/auto_transport.h"
#include "transport/transport_test_support.h"

namespace {

using namespace mux_test;

// The copy keeps the shared relay test state untouched, whatever load_or_make_state adds. The test
// below needs the result to carry a CA certificate other than that of relay_test_credentials().
standin::relay_credentials other_credentials() {
  qor_test::temp_folder copy;
  qor_test::copy_relay_test_state(copy.path(), true);
  return standin::load_or_make_state(copy.path());
}

class MuxStandin : public socket_test::socket_layer_test,
                   public testing::WithParamInterface<const char*> {
 protected:
  // The relays of one test report into the same event queue, a fixture member, so it outlives
  // them. The key_cc_cert entry is what the test later expects to find among the client's grid
  // settings.
  std::unique_ptr<standin::relay_standin> start_relay(const standin::relay_credentials& credentials) {
    standin::relay_standin_options options;
    options.credentials = credentials;
    options.events = events.listener();
    standin::mux_settings mux;
    mux.services = standin::test_services();
    mux.connection_keys = {{"key_cc_cert", "standin client certificate"}};
    options.mux = mux;
    return std::make_unique<standin::relay_standin>(options);
  }

  // A multiplexer on the transport the selection finds to the relay;
  // start_and_wait's failure text, "" when it is ready.
  std::string connect(const standin::relay_standin& relay, vopa::object<vopa::rptMux>& mux) {
    mux = vopa::object<vopa::rptMux>(new vopa::rptMux(sink, "relay.test", "127.0.0.1", "", "",
                                                      riro::CurrentUser, "Qor Tesna"));
    transport_test::options_map options{{"connect", "127.0.0.1:" + std::to_string(relay.port())},
                                        {"force", GetParam()},
                                        {"original", "relay.test"}};
    std::string last_success;
    vopa::AutoTransport selection(transport_test::isolated(options), last_success);
    vopa::object<rptTransport> transport = selection.get_next(mux, false, 10, nullptr, nullptr, nullptr);
    if (!transport) return "no transport";
    // The failure becomes text, so that ASSERT_EQ(connect(...), "") prints the reason. mux stays
    // set after a failure, and the caller still has to disconnect it.
    try {
      mux->start_and_wait(transport, 10);
    } catch (const vopa::exception& e) {
      return e.what();
    }
    return "";
  }

  // Waits instead of looking once, since the relay may report after start_and_wait has returned.
  bool relay_told(const std::string& name, const std::string& key, const std::string& value) {
    return events
        .wait_for([&](const standin::relay_event& e) { return e.name == name && e.field(key) == value; },
                  std::chrono::seconds(10))
        .has_value();
  }

  transport_test::no_environment_proxy m_environment;
  mux_environment env;
  standin::event_queue events;
  vopa::object<recording_mux_sink> sink{new recording_mux_sink};
};

// The steps build on one another through env: the first connection stores the keys and their hash,
// the second is answered from that hash, and the last meets a relay with another CA while the
// first one's certificate is still pinned.
TEST_P(MuxStandin, EchoInsideTlsThenCachedKeysThenAnotherCaFails) {
  const standin::relay_credentials& main = qor_test::relay_test_credentials();
  {
    std::unique_ptr<standin::relay_standin> relay = start_relay(main);
    vopa::object<vopa::rptMux> mux;
    ASSERT_EQ(connect(*relay, mux), "");
    EXPECT_EQ(env.grid_setting("key_cs"), main.ca_certificate);
    EXPECT_EQ(env.grid_setting("key_cc_cert"), "standin client certificate");
    EXPECT_NE(env.grid_setting("key_hash"), "");
    EXPECT_TRUE(relay_told("connection-keys", "answer", "connection-keys"));

    const long long channel = mux->open_channel("TEST_ECHO", true);
    // A TLS record holds at most 16384 bytes of plaintext, so 100000 bytes need at least seven
    // records each way and the echo has to be put together again.
    const std::string hello(100000, 'h');
    mux->send(channel, vopa::netbuf::from_string(hello), false);
    EXPECT_EQ(sink->wait_for(channel, hello.size()), hello);
    mux->disconnect();

    // Opened after the first connection, so the count of one covers the second connection alone.
    log_capture logs;
    vopa::object<vopa::rptMux> second;
    ASSERT_EQ(connect(*relay, second), "");
    EXPECT_TRUE(relay_told("connection-keys", "answer", "connection-keys-cached"));
    EXPECT_EQ(logs.matching("using cached connection keys").size(), 1u);
    second->disconnect();
    for (const standin::relay_event& e : events.events())
      EXPECT_TRUE(e.name != "error" && e.name != "frame-dropped") << e.name;
  }
  // The first relay and both its multiplexers are gone here; only the stored settings carry over.
  std::unique_ptr<standin::relay_standin> other = start_relay(other_credentials());
  vopa::object<vopa::rptMux> mux;
  EXPECT_NE(connect(*other, mux), "");
  EXPECT_EQ(env.grid_setting("key_cs"), main.ca_certificate) << "the pin stays";
  mux->disconnect();
}

INSTANTIATE_TEST_SUITE_P(Methods, MuxStandin, testing::Values("direct", "https-direct"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "https-direct" becomes "https_direct".
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
