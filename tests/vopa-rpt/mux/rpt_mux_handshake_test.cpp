/*
 * Drives the multiplexer's handshake against scripted relays, from the request bytes through the
 * answer, the TLS channel and the connection keys to the ready state. A test scripts the relay,
 * starts a connection, then looks at the failure text, the log, the relay's observations and the
 * stored settings. The later tests make several connections over the same settings, because pinned
 * certificates, cached keys, known destinations and the last public address carry over from one
 * connection to the next.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

#include "mux/mux_keys.h"
#include "mux/mux_test_support.h"
#include "mux/rpt_mux.h"
#include "support/held_clock.h"
#include "support/test_files.h"

namespace {

using namespace mux_test;

class MuxHandshake : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so stored pins do not pass between tests.
  // Connections within one test share this storage, which the pin tests rely on.
  mux_environment env;
};

TEST_F(MuxHandshake, RequestBytesForTheFourHostForms) {
  const std::string head = "MUXV2 / HTTP/1.0\r\nConnection-Data: 1\r\nUdp-Service-Access: 1\r\n";
  const std::string tail = "Lb-Support: 1\r\n\r\n";
  // Of the four targets only the first has a star and neither a server nor a numbered form, and
  // only it asks for the public address check.
  struct {
    std::string target;
    bool checks_public_ip;
  } cases[] = {
      {"gw*.relay", true},
      {"server1*.relay", false},
      {"-2-.gw*.relay", false},
      {"gw.relay", false},
  };
  for (const auto& c : cases) {
    relay_script silent;  // never answers
    vopa::object<recording_mux_sink> sink(new recording_mux_sink);
    vopa::object<scripted_relay> relay(new scripted_relay(silent));
    vopa::object<vopa::rptMux> mux(
        new vopa::rptMux(sink, "gw*.relay", c.target, "", "", riro::CurrentUser, ""));
    relay->set_sink(mux);
    // Allowed for all four targets, so a missing Check-Last-Public-Ip line is due to the target's
    // form and not to this setting.
    mux->allow_georeconnect();
    // With a time-out of 0 the start gives up on the silent relay, but the request must have gone
    // out by then.
    EXPECT_THROW(mux->start_and_wait(relay, 0), vopa::exception);
    relay->settle();
    const std::string expected =
        head + (c.checks_public_ip ? "Check-Last-Public-Ip: ?\r\n" : "") +
        "Connection-Target-Original: gw*.relay\r\nConnection-Target: " + c.target + "\r\n" + tail;
    EXPECT_EQ(relay->observed().request, expected) << c.target;
    EXPECT_EQ(sink->broken_count(), 1) << "a failed handshake disconnects";
  }
}

TEST_F(MuxHandshake, ServiceLinesAndRefusedLineBreaks) {
  relay_script silent;
  vopa::object<scripted_relay> relay(new scripted_relay(silent));
  vopa::object<recording_mux_sink> sink(new recording_mux_sink);
  // Of the service text 12:QORT2/x only QORT2 reaches the Service line; the part up to the colon
  // and the part from the slash on are left out.
  vopa::object<vopa::rptMux> mux(new vopa::rptMux(
      sink, "relay.test:443", "relay.test", "12:QORT2/x", "", riro::CurrentUser, "Qor Tesna"));
  relay->set_sink(mux);
  // The address given here is what the request must carry as Service-Address.
  mux->allow_servicereconnect("s2.relay.test", true);
  EXPECT_THROW(mux->start_and_wait(relay, 0), vopa::exception);
  relay->settle();
  EXPECT_EQ(relay->observed().request,
            "MUXV2 / HTTP/1.0\r\nConnection-Data: 1\r\nUdp-Service-Access: 1\r\n"
            "Service-Address: s2.relay.test\r\nService: QORT2\r\n"
            "Connection-Target-Original: relay.test:443\r\nConnection-Target: relay.test\r\n"
            "Connection-Service: Qor Tesna\r\nConnection-No-Reverse-Proxy: 1\r\n"
            "Lb-Support: 1\r\n\r\n");

  vopa::object<scripted_relay> second(new scripted_relay(silent));
  // Sent as it stands, the line break in the target would end the header line and add one more to
  // the request. The start has to throw before a single byte is written.
  vopa::object<vopa::rptMux> injected(new vopa::rptMux(
      sink, "relay.test", "relay.test\r\nX-Injected: 1", "", "", riro::CurrentUser, ""));
  second->set_sink(injected);
  EXPECT_THROW(injected->start_and_wait(second, 0), vopa::exception);
  second->settle();
  EXPECT_EQ(second->observed().request, "") << "nothing is sent";
}

TEST_F(MuxHandshake, FailingAnswersEndTheHandshake) {
  struct {
    const char* name;
    std::string response;
    // True only where the answer itself was read and the failure came later, at the certificate;
    // the connection definition is then available although the handshake failed.
    bool has_definition;
  } cases[] = {
      {"302", "HTTP/1.0 302 Found\r\nProtocol: MUXV2\r\nLocation: http://x/\r\n\r\n", false},
      {"no Protocol", "HTTP/1.0 200 OK\r\nConnection-Data: AAAA\r\n\r\n", false},
      {"no Connection-Data", "HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\n\r\n", false},
      {"bad Connection-Data", "HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\nConnection-Data: %%%%\r\n\r\n",
       false},
      {"bad UDP port",
       accepted_response(grid_data(),
                         "Udp-Service-Address: u.relay.test\r\nUdp-Service-Ports: none\r\n"),
       false},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", false},
      {"head over 64 KiB",
       "HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\n" +
           [] {
             // Nine fields of 8000 letters make 72000 bytes, above the 65536 that the case is
             // named for, while a single line stays far below it.
             std::string fill;
             for (int i = 0; i < 9; ++i)
               fill += "X-Fill" + std::to_string(i) + ": " + std::string(8000, 'f') + "\r\n";
             return fill;
           }() +
           "\r\n",
       false},
      {"certificate that does not parse",
       accepted_response({{"grid_name", "standin"}, {"key_cs", "not a certificate"}}), true},
      {"503, the relay is full", "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    relay_script script = standin_script();
    // Only the answer is replaced. The relay keeps a working certificate and key, so the failure
    // comes from the answer.
    script.response = c.response;
    connection conn(script);
    const std::string error = conn.start();
    EXPECT_NE(error, "") << c.name;
    // Only the relay's 503 says that it is full.
    EXPECT_EQ(error == vopa::relay_full_e, c.response.rfind("HTTP/1.0 503 ", 0) == 0)
        << c.name << ": " << error;
    EXPECT_EQ(conn.sink->broken_count(), 1) << c.name;
    if (!c.has_definition) {
      EXPECT_THROW(conn.mux->get_connection_def(), vopa::exception) << c.name;
    }
  }
  // The cases share one set of settings, so a single look at the end covers them all.
  EXPECT_EQ(env.grid_setting("key_cs"), "") << "nothing was pinned";
}

TEST_F(MuxHandshake, AcceptedHandshakeIsReady) {
  relay_script script = standin_script();
  script.response = accepted_response(grid_data(),
                                      "Udp-Service-Address: u.relay.test\r\n"
                                      "Udp-Service-Ports: 5000,5001\r\n");
  connection conn(script);
  ASSERT_EQ(conn.start(), "");
  EXPECT_EQ(conn.mux->get_server(), "server7.relay.test");
  EXPECT_EQ(conn.mux->udp_destination(), "u.relay.test:5000");
  // The grid name appears as grid_conf, and the certificate from the same answer is not part of
  // the definition.
  EXPECT_EQ(conn.mux->get_connection_def(), "grid_conf=standin&grid_id=7&tv_protocol=1");
  EXPECT_EQ(env.grid_setting("key_hash"), "hash-1");
  const auto seen = conn.relay->observed();
  ASSERT_FALSE(seen.commands.empty());
  EXPECT_EQ(seen.commands.front(), "connection-keys");
  // The settings start empty, so there is no stored hash to offer and the relay has to send the
  // full keys.
  EXPECT_EQ(seen.key_hash, "");
}

TEST_F(MuxHandshake, NoServerCertificateAnywhere) {
  string_map data = grid_data();
  // No predefined certificate is passed and nothing has been pinned yet, so removing this entry
  // takes away the last source and TLS has nothing to verify the relay against.
  data.erase("key_cs");
  log_capture logs;
  connection conn(standin_script(data));
  EXPECT_NE(conn.start(), "");
  EXPECT_FALSE(logs.matching("MUXV: empty server cert").empty());
}

TEST_F(MuxHandshake, ConnectionKeysAreFiltered) {
  relay_script script = standin_script();
  script.keys = {
      {"key_hash", "h"},       {"key_ss", "relay signing key"},    {"key_a\\b", "BAD-NAME-VALUE"},
      {"key_cs", "replaced?"}, {"key_cc_key", "PRIVATE-KEY-TEXT"}, {"key_cc_cert", "cert"},
      {"other", "x"}};
  // Starting at 100 keeps the numbers at three digits, so the order of the names as text is also
  // their numeric order.
  for (int i = 0; i < 31; ++i) script.keys["key_n" + std::to_string(100 + i)] = "v";
  // 34 valid names: key_cc_cert, key_cc_key, key_hash, key_n100..key_n130.
  log_capture logs;
  connection conn(script);
  ASSERT_EQ(conn.start(), "");
  EXPECT_EQ(env.grid_setting("key_ss"), "") << "the relay never sets the signing key";
  // The key_cs among the connection keys must not replace the certificate that was pinned from the
  // answer.
  EXPECT_EQ(env.grid_setting("key_cs"), tls_test::make_credentials().ca_cert);
  // The refused value is one no stored certificate text can hold by chance
  // (a short lower-case word can occur in base64).
  EXPECT_FALSE(env.in_settings_files("BAD-NAME-VALUE"));
  EXPECT_EQ(env.grid_setting("key_hash"), "h");
  EXPECT_EQ(env.grid_setting("key_cc_cert"), "cert");
  // Three names sort before the numbered ones, so a limit of 32 leaves room for 29 of them,
  // key_n100 to key_n128.
  EXPECT_EQ(env.grid_setting("key_n128"), "v");
  EXPECT_EQ(env.grid_setting("key_n129"), "") << "the 33rd key is dropped";
  EXPECT_EQ(logs.matching("dropping key [key_n129]").size(), 1u);
  EXPECT_EQ(logs.matching("dropping key with invalid name [key_a\\b]").size(), 1u);
  EXPECT_EQ(logs.matching("dropping key with invalid name [other]").size(), 1u);
  EXPECT_EQ(logs.matching("the relay's key_ss is not taken").size(), 1u);

  EXPECT_FALSE(env.in_settings_files("PRIVATE-KEY-TEXT"));
  // The private key goes to the keychain and is the only item there; the other accepted keys are
  // read back from the settings.
  EXPECT_EQ(env.keychain().items().size(), 1u);
  std::string key, cert;
  conn.mux->get_c2c_ssl_keys(&key, &cert);
  EXPECT_EQ(key, "PRIVATE-KEY-TEXT");
  EXPECT_EQ(cert, "cert");
}

TEST_F(MuxHandshake, PrivateKeyWithoutKeychainStaysInMemory) {
  // Storing the private key now fails. The handshake must still succeed, with the key usable for
  // this connection and a log line saying that it was not stored.
  env.keychain().fail_everything("no keychain here");
  relay_script script = standin_script();
  script.keys = {{"key_cc_key", "MEMORY-ONLY-KEY"}, {"key_cc_cert", "c"}};
  log_capture logs;
  connection conn(script);
  ASSERT_EQ(conn.start(), "");
  EXPECT_FALSE(env.in_settings_files("MEMORY-ONLY-KEY"));
  EXPECT_FALSE(logs.matching("was not stored").empty());
  std::string key;
  // A caller that wants only the key may pass a null pointer for the certificate.
  conn.mux->get_c2c_ssl_keys(&key, nullptr);
  EXPECT_EQ(key, "MEMORY-ONLY-KEY");
}

TEST_F(MuxHandshake, KeysOnThePlainControlChannelDisconnect) {
  relay_script script = standin_script();
  script.keys_plain = true;
  log_capture logs;
  connection conn(script);
  EXPECT_NE(conn.start(), "");
  // The keys came without TLS protection, so the start fails and none of them may be written; the
  // hash stands for the set here.
  EXPECT_EQ(env.grid_setting("key_hash"), "");
  EXPECT_FALSE(logs.matching("cannot update connection keys over insecure link").empty());
}

TEST_F(MuxHandshake, PlainFrameOnATlsChannelIsNotDelivered) {
  log_capture logs;
  connection conn(standin_script());
  ASSERT_EQ(conn.start(), "");
  const long long tls_channel = conn.mux->open_channel("ECHO", true);
  const long long plain_channel = conn.mux->open_channel("ECHO", false);
  // Numbering starts at 2 because 0 carries the plain control messages and 1 the TLS stream.
  EXPECT_EQ(tls_channel, 2);
  EXPECT_EQ(plain_channel, 3);
  conn.relay->send_plain(tls_channel, "injected");
  conn.relay->send_plain(1, "");  // an empty channel-1 frame changes nothing
  // An inner frame addressed to the TLS stream itself must be dropped; it must neither be fed back
  // into TLS nor break the connection.
  conn.relay->send_inner(1, "nested");
  conn.relay->send_plain(plain_channel, "plain");
  conn.relay->send_inner(tls_channel, "private");
  // The sink appends what it receives, so a delivered "injected" would stand before "private" and
  // fail the comparison. The proper frame is sent after the refused one for this reason.
  EXPECT_EQ(conn.sink->wait_for(tls_channel, 7), "private");
  EXPECT_EQ(conn.sink->wait_for(plain_channel, 5), "plain");
  EXPECT_EQ(conn.sink->broken_count(), 0);

  conn.mux->send(tls_channel, vopa::netbuf::from_string("up"), false);
  conn.mux->send(plain_channel, vopa::netbuf::from_string("open"), false);
  // The echo adds two bytes to the seven already collected, hence nine.
  EXPECT_EQ(conn.sink->wait_for(tls_channel, 9), "privateup");
  EXPECT_EQ(conn.sink->wait_for(plain_channel, 9), "plainopen");
  const auto seen = conn.relay->observed();
  EXPECT_EQ(seen.tls_payloads.at(tls_channel), "up");
  EXPECT_EQ(seen.plain_payloads.count(tls_channel), 0u);
  EXPECT_EQ(logs.matching("dropping a plain frame on TLS channel 2").size(), 1u);
  EXPECT_EQ(logs.matching("dropping a frame for channel 1 inside channel 1").size(), 1u);
}

TEST_F(MuxHandshake, SilenceEndsTheHandshakeThroughTheClock) {
  {
    relay_script silent;
    connection conn(silent);
    EXPECT_NE(conn.start(0), "") << "no answer within the time-out";
  }
  // The clock is held only after the first part, whose time-out of 0 needs no help. From here on
  // time passes for the handshake when the test advances it.
  qor_test::held_clock clock{1000};
  relay_script script = standin_script();
  script.cert.clear();  // no TLS server: the keys never come
  script.answer_pings = false;
  log_capture logs;
  connection conn(script);
  // Set before the start, so that the waiting loop looks at the clock again soon after it has been
  // advanced.
  conn.mux->keys_poll_ms = 1;
  std::string failure = "running";
  // The start blocks, so it runs in its own thread while this one moves the clock. The failure
  // text is read only after the join, which keeps the two threads from touching it at once.
  std::thread owner([&] { failure = conn.start(); });
  while (conn.relay->observed().plain_payloads.count(0) == 0) std::this_thread::yield();
  // The loop above waits for a plain control frame first, so the handshake is under way before
  // time jumps. 15001 ms is still below the 20 seconds given to the start, so it is the TLS limit
  // that runs out.
  clock.advance(15001);
  owner.join();
  EXPECT_NE(failure, "");
  EXPECT_FALSE(logs.matching("MUXV: SSL handshake timeout").empty());
  EXPECT_FALSE(logs.matching("waiting for SSL handshake to complete...").empty());
}

// Adds nothing to the fixture; it gives the pin tests a suite name of their own.
class MuxPins : public MuxHandshake {};

TEST_F(MuxPins, FirstContactPinsTheCertificateAndLogsItsFingerprint) {
  const tls_test::credentials& c = tls_test::make_credentials();
  log_capture logs;
  {
    connection conn(standin_script());
    ASSERT_EQ(conn.start(), "");
  }
  EXPECT_EQ(env.grid_setting("key_cs"), c.ca_cert);
  const std::string fingerprint_file = c.path("ca.sha256");
  // The openssl tool computes the fingerprint independently of the code under test, so the program
  // must be installed and on the path.
  ASSERT_EQ(std::system(("openssl x509 -in '" + c.path("ca.pem") +
                         "' -noout -fingerprint -sha256 > '" + fingerprint_file + "'")
                            .c_str()),
            0);
  std::string expected;
  // The tool prints a label, an equals sign and pairs of digits with colons. Keeping the hex
  // digits after the sign in lower case gives the form used in the log, 64 digits for 32 bytes.
  for (char ch : qor_test::read_file(fingerprint_file)
                     .substr(qor_test::read_file(fingerprint_file).find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(ch))) expected += std::tolower(ch);
  EXPECT_EQ(expected.size(), 64u);
  EXPECT_EQ(logs.matching("fingerprint [" + expected + "]").size(), 1u);
  EXPECT_EQ(logs.matching("saving server provided certificate").size(), 1u);
}

TEST_F(MuxPins, AnotherCertificateFailsTlsAndLeavesThePin) {
  const tls_test::credentials& c = tls_test::make_credentials();
  {
    connection conn(standin_script());
    ASSERT_EQ(conn.start(), "");
  }
  string_map data = grid_data();
  // The relay both announces the other certificate and uses it for TLS, so the two agree with each
  // other. Only the pin left by the first connection can make this fail.
  data["key_cs"] = c.rogue_cert;
  relay_script rogue = standin_script(data);
  rogue.cert = c.rogue_cert;
  rogue.key = c.rogue_key;
  connection conn(rogue);
  EXPECT_NE(conn.start(), "");
  EXPECT_EQ(env.grid_setting("key_cs"), c.ca_cert);
  EXPECT_TRUE(conn.relay->observed().commands.empty()) << "nothing passed the TLS channel";
}

TEST_F(MuxPins, AnotherGridFromTheSameDestinationIsRefused) {
  {
    connection conn(standin_script());
    ASSERT_EQ(conn.start(), "");
  }
  const tls_test::credentials& c = tls_test::make_credentials();
  // The new grid name has no pin of its own, so the refusal has to come from the destination,
  // which the first connection tied to the standin grid.
  string_map data = grid_data("elsewhere");
  data["key_cs"] = c.rogue_cert;
  relay_script other = standin_script(data);
  other.cert = c.rogue_cert;
  other.key = c.rogue_key;
  {
    connection conn(other);
    EXPECT_NE(conn.start(), "");
  }
  EXPECT_EQ(env.grid_setting("key_cs", "elsewhere"), "");
  {
    // The same relay is reached under a destination not seen before, so it counts as a first
    // contact and its certificate is pinned.
    connection conn(other, "another.test");
    EXPECT_EQ(conn.start(), "") << "a new destination may lead to a new grid";
  }
  EXPECT_EQ(env.grid_setting("key_cs", "elsewhere"), c.rogue_cert);
}

TEST_F(MuxPins, AServiceAddressLeadsToTheGridThatNamedIt) {
  relay_script redirecting = standin_script();
  redirecting.response =
      accepted_response(grid_data(), "Service-Address: s2.relay.test\r\nService-Ports: 443\r\n");
  {
    connection conn(redirecting);
    conn.sink->accept_address = true;
    conn.mux->allow_servicereconnect("relay.test", false);
    // The helper's start catches vopa::exception and returns its text, so servicereconnect reaches
    // this check only because it is not one of those.
    EXPECT_THROW(conn.start(), vopa::rptMux::servicereconnect) << "the owner is sent to s2.relay.test";
  }
  // The relay there answers for another grid with a certificate of its own.
  const tls_test::credentials& c = tls_test::make_credentials();
  string_map data = grid_data("elsewhere");
  data["key_cs"] = c.rogue_cert;
  relay_script other = standin_script(data);
  other.cert = c.rogue_cert;
  other.key = c.rogue_key;
  {
    // This address was never connected to, and a new destination would normally be free to lead to
    // a new grid. The refusal shows that the redirection already tied it to standin.
    connection conn(other, "s2.relay.test");
    EXPECT_NE(conn.start(), "") << "the redirected connection must stay in the grid";
  }
  EXPECT_EQ(env.grid_setting("key_cs", "elsewhere"), "");
  EXPECT_EQ(env.grid_setting("key_cs"), c.ca_cert) << "the pin is unchanged";
}

TEST_F(MuxPins, PredefinedCertificateWins) {
  const tls_test::credentials& c = tls_test::make_credentials();
  string_map data = grid_data();
  data["key_cs"] = c.rogue_cert;
  // The answer announces the other certificate while TLS runs with one signed by the test CA. The
  // start can succeed only if the predefined certificate is used in place of the announced one.
  connection conn(standin_script(data), "relay.test", packed({{"key_cs", c.ca_cert}}));
  ASSERT_EQ(conn.start(), "");
  EXPECT_EQ(env.grid_setting("key_cs"), c.ca_cert);
}

TEST_F(MuxPins, CachedHashGetsCachedKeys) {
  relay_script script = standin_script();
  script.cached_hash = "hash-1";
  {
    connection conn(script);
    ASSERT_EQ(conn.start(), "");
    EXPECT_EQ(conn.relay->observed().key_hash, "");
  }
  // Capturing begins after the first connection has ended, so the single log line belongs to the
  // second, which offers the hash that the first one stored.
  log_capture logs;
  connection conn(script);
  ASSERT_EQ(conn.start(), "");
  EXPECT_EQ(conn.relay->observed().key_hash, "hash-1");
  EXPECT_EQ(logs.matching("using cached connection keys").size(), 1u);
}

}  // namespace

namespace {

using namespace mux_test;

class MuxRedirections : public ::testing::Test {
 protected:
  mux_environment env;
};

// What start_and_wait ends with after an answer with the given fields.
std::string outcome(const std::string& fields, bool sink_accepts, bool georeconnect) {
  relay_script script = standin_script();
  script.response = accepted_response(grid_data(), fields);
  vopa::object<recording_mux_sink> sink(new recording_mux_sink);
  // The sink's reply decides whether an offered service address is followed; a refusal leaves the
  // connection to finish here.
  sink->accept_address = sink_accepts;
  vopa::object<scripted_relay> relay(new scripted_relay(script));
  vopa::object<vopa::rptMux> mux(
      new vopa::rptMux(sink, "geo*.relay.test", "geo*.relay.test", "", "", riro::CurrentUser, ""));
  relay->set_sink(mux);
  mux->allow_servicereconnect("here.relay.test", false);
  if (georeconnect) mux->allow_georeconnect();
  std::string result = "ready";
  try {
    mux->start_and_wait(relay, 20);
  } catch (const vopa::rptMux::servicereconnect& r) {
    result = "service " + r.address;
  } catch (const vopa::rptMux::georeconnect&) {
    result = "georeconnect";
  } catch (const vopa::exception&) {
    result = "failed";
  }
  mux->disconnect();
  return result;
}

TEST_F(MuxRedirections, ServiceAddressAndGeoreconnect) {
  const std::string other = "Service-Address: s2.relay.test\r\nService-Ports: 443\r\n";
  struct {
    const char* name;
    std::string fields;
    bool accepts, geo;
    std::string result;
  } cases[] = {
      {"accepted address", other, true, false, "service s2.relay.test"},
      {"refused by the sink", other, false, false, "ready"},
      {"served here", other + "Service-Here: 1\r\n", true, false, "ready"},
      {"Service-Here 2 counts as unknown", other + "Service-Here: 2\r\n", true, false,
       "service s2.relay.test"},
      {"outside the relay's domain", "Service-Address: evil.example\r\n", true, false, "ready"},
      {"the own address", "Service-Address: geo*.relay.test\r\n", true, false, "ready"},
      {"new public IP, georeconnect allowed", "Public-Ip: 192.0.2.1\r\nGeoreconnect: 1\r\n", false,
       true, "georeconnect"},
      {"same public IP again", "Public-Ip: 192.0.2.1\r\nGeoreconnect: 1\r\n", false, true, "ready"},
      {"georeconnect not allowed", "Public-Ip: 192.0.2.2\r\nGeoreconnect: 1\r\n", false, false,
       "ready"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.fields, c.accepts, c.geo), c.result) << c.name;
  }
}

}  // namespace
