// Each of the nine transport methods through the selection to one port of
// the relay stand-in (echo), the proxy forms through a real squid: the
// transport the selection returns carries bytes both ways, and the stand-in
// saw the layers the method stands for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/socket_test_support.h"
#include "support/proxy_fixture.h"
#include "support/relay_test_state.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_standin.h"
#include "transport/auto_transport.h"
#include "bridge_fakes.h"
#include "transport_test_support.h"

namespace {

using transport_test::options_map;

// One row per transport method; the method string is both the forced option and the name expected
// back from the selection.
struct method_case {
  const char* method;
  const char* layers;  // what the stand-in's endpoint event names
  bool proxy;          // through squid
};

const method_case method_cases[] = {
    {"direct", "raw", false},
    {"https-direct", "tls+raw", false},
    {"wstun-direct", "websocket", false},
    {"wsstun-direct", "tls+websocket", false},
    {"httpt-direct", "getpost", false},
    {"wstun-proxy", "websocket", true},
    {"wsstun-proxy", "tls+websocket", true},
    {"httpt-proxy", "getpost", true},
    {"https-proxy", "tls+raw", true},
};

// Lives in the namespace of method_case so that gtest finds it by argument lookup and prints the
// method name instead of the raw bytes of the struct.
void PrintTo(const method_case& c, std::ostream* out) { *out << c.method; }

// The options carry a listener of the given queue, so the queue has to outlive the relay built
// from them.
standin::relay_standin_options with_events(standin::event_queue& events) {
  standin::relay_standin_options options;
  options.credentials = qor_test::relay_test_credentials();
  options.events = events.listener();
  return options;
}

class TransportMethods : public socket_test::socket_layer_test, public testing::WithParamInterface<method_case> {
 protected:
  // Removes the proxy variables of the environment, so that a direct case can't pick up a proxy
  // and a proxy case uses only the squid named in its options.
  transport_test::no_environment_proxy m_environment;
  standin::event_queue events;
  // Declared after events because its initializer takes the queue's listener; members are
  // destroyed in reverse, so the relay goes before the queue.
  standin::relay_standin relay{with_events(events)};
};

TEST_P(TransportMethods, EchoThroughTheReturnedTransport) {
  const method_case& c = GetParam();
  // Stays empty for the direct methods. It is declared ahead of the selection and the transport,
  // so the proxy is still running when those are destroyed.
  std::unique_ptr<qor_test::proxy_server> squid;
  options_map options{{"connect", "127.0.0.1:" + std::to_string(relay.port())},
                      {"force", c.method},
                      {"original", "relay.example.com"}};
  if (c.proxy) {
    squid = std::make_unique<qor_test::proxy_server>();
    options["http_proxy"] = squid->address();
  }
  // The selection writes its successful candidate into this string, so it is declared first and
  // outlives the selection.
  std::string last_success;
  vopa::AutoTransport selection(transport_test::isolated(options), last_success);
  vopa::object<bridge_test::recording_sink> sink(new bridge_test::recording_sink);
  std::string method, description;
  options_map connect_options;
  vopa::object<rptTransport> transport =
      selection.get_next(sink, false, 10, &method, &description, &connect_options);
  ASSERT_TRUE(transport);
  EXPECT_EQ(method, c.method);
  EXPECT_EQ(connect_options.at("force"), c.method);
  // The options handed back name the proxy only when the method went through it.
  EXPECT_EQ(connect_options.count("http_proxy"), c.proxy ? 1u : 0u);
  EXPECT_EQ(connect_options.count("http_proxy_ssl"), 0u) << "one proxy serves both";

  const std::string hello = std::string("hello over ") + c.method;
  transport.get()->send(vopa::netbuf::from_string(hello));
  EXPECT_EQ(sink->wait_bytes(hello.size()), hello) << description;
  // The echo and the event reach the test by separate ways, so the test waits for the event.
  // Without the wait the loop below could find no endpoint event and pass without checking any
  // layers.
  EXPECT_TRUE(events.wait_for([&](const standin::relay_event& e) { return e.name == "endpoint"; },
                              std::chrono::seconds(10)).has_value());
  for (const standin::relay_event& e : events.events()) {
    if (e.name == "endpoint") {
      EXPECT_EQ(e.field("layers"), c.layers) << description;
    }
  }
  // A local disconnect must also reach the sink as broken, exactly once.
  transport.get()->disconnect();
  EXPECT_EQ(sink->broken_count(), 1);
}

// Gtest allows only letters, digits and underscores in parameter names, so wstun-direct becomes
// wstun_direct.
INSTANTIATE_TEST_SUITE_P(Methods, TransportMethods, testing::ValuesIn(method_cases), [](const auto& info) {
  std::string name = info.param.method;
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
});

}  // namespace
