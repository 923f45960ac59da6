/*
 * Checks what a session does when the relay hands it another service address during the handshake.
 * Each case builds a controller with known connect parameters, passes an address to a sink on that
 * controller, and then reads the outcome from the return value, the configuration, the recorded
 * interface callbacks and, for refusals, the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/srmux_sink.h"
#include "standin_session_support.h"

namespace {

using qor_session_test::make_step_controller;

// The relay names the address of the service during the handshake: an
// address within the original destination's relay domain becomes the
// session's destination; anything else is refused and leaves the
// parameters as they were.
TEST(SrmuxSink, ServiceAddressStoredOnlyWhenAllowed) {
  struct row {
    std::string original;
    std::string address;
    bool query_only;
    bool stored;
    std::string destination;  // when stored
  };
  const std::vector<row> rows{
      {"relay.example.com", "s2.example.com", false, true, "s2.example.com"},
      {"relay.example.com:443", "s2.example.com", true, true, "s2.example.com"},
      {"192.0.2.1", "192.0.2.7", false, true, "192.0.2.7"},
      {"192.0.2.1", "::ffff:192.0.2.8", true, true, "192.0.2.8"},
      {"relay.example.com", "a b/c", true, false, ""},
      {"relay.example.com", "evil.example", true, false, ""},
      {"relay.example.com", "", true, false, ""},
      {"relay.example.com", "s2.example.com\r\nX: y", true, false, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.original + " <- " + r.address);
    // A fresh capture for each row, so the count of refusal messages below belongs to this address
    // alone.
    log_capture logs;
    auto c = make_step_controller({{"original", r.original},
                                   {"connect", r.original},
                                   {"additional", "extra.example.com"},
                                   {"query_address", "q.example.com"}});
    c->attach();
    qor_tesna::qor_tesna_srmux_sink sink(c, r.query_only);
    const bool reconnect = sink.service_address(r.address, "7615");
    auto config = c->config();
    if (r.stored) {
      // An accepted address asks for a reconnect only when the sink was made for a query;
      // otherwise it is stored and the result is false.
      EXPECT_EQ(reconnect, r.query_only);
      EXPECT_EQ(config->get("connect_params.original"), r.destination);
      EXPECT_EQ(config->get("connect_params.connect"), r.destination);
      EXPECT_EQ(config->get("connect_params.additional"), "");
      EXPECT_EQ(config->get("connect_params.query_address"), "");
      EXPECT_EQ(c->service_addresses(), std::vector<std::string>{r.address + " 7615"});
    } else {
      EXPECT_FALSE(reconnect);
      EXPECT_EQ(config->get("connect_params.original"), r.original);
      EXPECT_EQ(config->get("connect_params.connect"), r.original);
      EXPECT_EQ(config->get("connect_params.additional"), "extra.example.com");
      EXPECT_EQ(config->get("connect_params.query_address"), "q.example.com");
      EXPECT_TRUE(c->service_addresses().empty());
      EXPECT_EQ(logs.matching("refusing service address").size(), 1u);
    }
  }
}

// The user interface may be gone or fail: the address is still taken.
TEST(SrmuxSink, DetachedOrFailingInterfaceDoesNotStopTheAddress) {
  for (bool attached : {false, true}) {
    SCOPED_TRACE(attached);
    auto c = make_step_controller({{"original", "relay.example.com"}});
    if (attached) {
      c->attach();
      // The callback throws an int, which a handler for exception classes alone would not catch;
      // it would escape from service_address and fail the test.
      c->throw_in_service_address = true;
    }
    qor_tesna::qor_tesna_srmux_sink sink(c, true);
    EXPECT_TRUE(sink.service_address("s3.example.com", ""));
    EXPECT_EQ(c->config()->get("connect_params.original"), "s3.example.com");
  }
}

}  // namespace
