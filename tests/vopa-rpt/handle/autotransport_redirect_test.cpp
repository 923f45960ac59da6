// Where a connect goes when the relay sends it elsewhere: the service
// address of the handle's service (only inside the relay's domain), and a
// georeconnect (at most once per connect).
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "conn/relay_target.h"
#include "handle/autotransport_getters.h"
#include "handle/autotransport_redirect.h"
#include "handle/handle_test_support.h"
#include "tls/log_capture.h"

namespace {

using handle_test::options_of;
using handle_test::recorder;

struct splice_case {
  const char* address;
  const char* original;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const splice_case& c) {
  return out << c.address << " after " << c.original;
}

class ServiceReconnectTarget : public testing::TestWithParam<splice_case> {};

TEST_P(ServiceReconnectTarget, TakesThePortsOfTheOriginal) {
  EXPECT_EQ(service_reconnect_target(GetParam().address, GetParam().original), GetParam().expected);
}

// The ports are what follows the host, or the closing bracket of an IPv6 original:
// "[2001:db8::1]:7615,80" yields "7615,80". A new IPv6 address gets brackets when ports are
// appended, as otherwise its last group and the port would run together. Text that is no port,
// such as "bad", is left off.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ServiceReconnectTarget,
    testing::Values(splice_case{"svc1", "relay1:7615,443", "svc1:7615,443"},
                    splice_case{"svc1", "relay1", "svc1"},
                    splice_case{"svc1", "relay1:443", "svc1:443"},
                    splice_case{"svc1", "", "svc1"},
                    splice_case{"127.0.0.2", "127.0.0.1:7615", "127.0.0.2:7615"},
                    // An IPv6 address in brackets before its ports ...
                    splice_case{"2001:db8::2", "[2001:db8::1]:7615,80", "[2001:db8::2]:7615,80"},
                    splice_case{"2001:db8::2", "relay1:443", "[2001:db8::2]:443"},
                    // ... and the colons of an IPv6 original are no ports.
                    splice_case{"svc1", "2001:db8::1", "svc1"},
                    splice_case{"svc1", "relay1:bad", "svc1"}));

// Every name resolves to the relay stand-in's port on 127.0.0.1.
class named_relay {
 public:
  // The body can add to the table because the resolver member is constructed before it runs.
  // Address and port go in network byte order, as the socket calls expect.
  explicit named_relay(int port) {
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    socket_test::table_resolver::add(address);
  }

 private:
  socket_test::table_resolver m_resolver;
};

class Redirect : public handle_test::standin_test {
 protected:
  // One entry for each multiplexer connection the relay saw, in order, so a followed redirect
  // shows up as a second target.
  std::vector<std::string> targets() {
    std::vector<std::string> seen;
    for (const standin::relay_event& e : events.events())
      if (e.name == "mux") seen.push_back(e.field("target"));
    return seen;
  }
};

// The handle first reaches relay.test, is told svc.relay.test, and connects there with the port of
// its old target.
TEST_F(Redirect, AServiceAddressInsideTheRelaysDomainIsFollowedWithTheOldPorts) {
  std::unique_ptr<standin::relay_standin> relay = start_relay([](standin::mux_settings& mux) {
    mux.extra_answer_fields = "Service-Address: svc.relay.test\r\n";
  });
  named_relay names(relay->port());
  recorder caller;
  handle_test::handle h;
  const std::string port = std::to_string(relay->port());
  const std::string target = "relay.test:" + port;
  autotransport_set_target(h, target.c_str());
  // Set only so that the test can see it go: the redirect has to drop the additional targets of
  // the old destination.
  autotransport_set_additional_targets(h, "1:other.relay.test");
  autotransport_set_force_transport(h, "direct");
  autotransport_set_no_read_options(h, 1);
  autotransport_set_servicereconnect(h, "SUPPORT");
  log_capture logs;
  ASSERT_EQ(caller.connect(h), 1);

  EXPECT_EQ(targets(), (std::vector<std::string>{target, "svc.relay.test:" + port}));
  EXPECT_EQ(logs.matching("doing servicereconnect...").size(), 1u);
  const handle_test::options_map options = options_of(h);
  EXPECT_EQ(options.at("connect"), "svc.relay.test:" + port);
  // The original is the bare service address, while connect carries the port as well.
  EXPECT_EQ(options.at("original"), "svc.relay.test");
  EXPECT_EQ(options.count("additional"), 0u);
  // Waits for the relay to report the first connection closed, since that event may come after the
  // connect call has returned.
  EXPECT_TRUE(connection_closed(1));
  // The switch stays hidden from the caller: giving up the first connection must not arrive as a
  // broken callback.
  EXPECT_TRUE(caller.lines().empty());
}

TEST_F(Redirect, AServiceAddressOfARelayReachedByItsAddressLandsOnThatAddress) {
  // The second listener shares the relay's port, as the accepted events below show. The redirect
  // depends on that, because it keeps the old port and changes only the address.
  std::unique_ptr<standin::relay_standin> relay = start_relay(
      [](standin::mux_settings& mux) { mux.extra_answer_fields = "Service-Address: 127.0.0.2\r\n"; },
      [](standin::relay_standin_options& options) { options.more_listeners = {{"127.0.0.2", 0}}; });
  recorder caller;
  handle_test::handle h;
  aim(h, *relay);
  autotransport_set_servicereconnect(h, "SUPPORT");
  ASSERT_EQ(caller.connect(h), 1);

  const std::string port = std::to_string(relay->port());
  std::vector<std::string> local;
  for (const standin::relay_event& e : events.events())
    if (e.name == "accepted") local.push_back(e.field("local"));
  EXPECT_EQ(local, (std::vector<std::string>{"127.0.0.1:" + port, "127.0.0.2:" + port}));
  EXPECT_EQ(options_of(h).at("connect"), "127.0.0.2:" + port);
  EXPECT_EQ(options_of(h).at("original"), "127.0.0.2");
  // Sends data through an echo channel to show that the handle is usable on the connection it was
  // moved to, not merely that it got there.
  const long long channel = autotransport_open_channel_ssl(h, "TEST_ECHO");
  vopa::netbuf data = vopa::netbuf::from_string("there");
  EXPECT_EQ(autotransport_send(h, channel, data.get_ptr()), 1);
  EXPECT_EQ(caller.wait_for_data(channel, 5), "there");
}

// The offered name begins with relay.test but ends in another domain, so a check of the beginning
// alone would wrongly follow it.
TEST_F(Redirect, AServiceAddressOutsideTheRelaysDomainIsIgnored) {
  std::unique_ptr<standin::relay_standin> relay = start_relay([](standin::mux_settings& mux) {
    mux.extra_answer_fields = "Service-Address: relay.test.evil.example\r\n";
  });
  named_relay names(relay->port());
  recorder caller;
  handle_test::handle h;
  const std::string target = "relay.test:" + std::to_string(relay->port());
  autotransport_set_target(h, target.c_str());
  autotransport_set_force_transport(h, "direct");
  autotransport_set_no_read_options(h, 1);
  autotransport_set_servicereconnect(h, "SUPPORT");
  log_capture logs;
  ASSERT_EQ(caller.connect(h), 1);
  EXPECT_EQ(targets(), std::vector<std::string>{target});
  EXPECT_TRUE(logs.matching("doing servicereconnect...").empty());
  EXPECT_EQ(options_of(h).at("connect"), target);
  // The original still has its port, which tells an ignored address from a followed one, where it
  // would be the bare service address.
  EXPECT_EQ(options_of(h).at("original"), target);
}

struct geo_case {
  const char* name;
  bool allowed;
  // Expected multiplexer connections, the first included; the log must show one georeconnect
  // fewer, so 2 connections mean 1 line and 1 means none.
  std::size_t connections;
};

std::ostream& operator<<(std::ostream& out, const geo_case& c) { return out << c.name; }

class Georeconnect : public handle_test::standin_test,
                     public testing::WithParamInterface<geo_case> {};

// Forgets the public IP address the relay reported once the next attempt
// is reported (a few times at most), so that each answer suggests a
// georeconnect again: only the handle can keep it to one.
struct forgetting {
  std::string pattern;
  // Bounds a handle that would follow each suggestion: after three resets the saved address stays
  // equal to the reported one, and the test ends with a wrong count instead of going on.
  int left = 3;

  static void report(void* user, const char*) {
    auto* self = static_cast<forgetting*>(user);
    // Acts only once the relay's answer has been saved, so reports before the first answer use up
    // none of the three resets.
    if (self->left > 0 && vopa::my_saved_ip(self->pattern) == reported_ip) {
      --self->left;
      vopa::save_my_ip(self->pattern, "192.0.2.1");
    }
  }
  // Has to match the Public-Ip field the test's relay sends; with another value the reset would
  // not happen.
  static constexpr const char* reported_ip = "10.1.2.3";
};

TEST_P(Georeconnect, HappensAtMostOncePerConnect) {
  std::unique_ptr<standin::relay_standin> relay = start_relay([](standin::mux_settings& mux) {
    mux.extra_answer_fields = "Public-Ip: 10.1.2.3\r\nGeoreconnect: 1\r\n";
  });
  named_relay names(relay->port());
  recorder caller;
  handle_test::handle h;
  // The same text serves as target and as the key of the saved address, so the callback and the
  // last check look at the entry the handle's connect fills.
  const std::string pattern = "geo*.relay.test:" + std::to_string(relay->port());
  forgetting forget{pattern};
  autotransport_set_target(h, pattern.c_str());
  autotransport_set_force_transport(h, "direct");
  autotransport_set_no_read_options(h, 1);
  autotransport_set_georeconnect(h, GetParam().allowed);
  autotransport_set_report(h, &forgetting::report, &forget);
  log_capture logs;
  ASSERT_EQ(caller.connect(h), 1);

  EXPECT_EQ(mux_connections(), static_cast<int>(GetParam().connections));
  EXPECT_EQ(logs.matching("doing georeconnect...").size(), GetParam().connections - 1);
  // Whatever the callback put in between, the last answer has stored the reported address again.
  EXPECT_EQ(vopa::my_saved_ip(pattern), "10.1.2.3");
  EXPECT_TRUE(caller.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, Georeconnect,
                         testing::Values(geo_case{"allowed", true, 2}, geo_case{"off", false, 1}),
                         [](const testing::TestParamInfo<geo_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
