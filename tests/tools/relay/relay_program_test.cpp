// The program qortesna-relay as a process: its listening line and events,
// loopback only, its state folder, its commands, how it ends, and its
// bounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mux_test_client.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "relay_test_client.h"
#include "rq_test_client.h"
#include "session_test_peer.h"
#include "support/child_process.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"

namespace {

using namespace std::chrono_literals;
using qor_test::piped_child;
using relay_test::test_client;

// Bounds a single wait on the program, not a whole test: it is handed to each read of a line, to
// the wait for the end and to the short runs. Making a fresh state takes longer and has a bound of
// its own.
constexpr auto limit = 20s;

// The program started with the given arguments, its standard input open for
// commands; the first line must be the listening line.
class relay_program {
 public:
  // A first line that is wrong or missing is recorded as a failure but does not stop the test,
  // since a constructor cannot return early through ASSERT. The port then stays 0, and what
  // follows in the test fails as well.
  explicit relay_program(const std::vector<std::string>& arguments)
      : m_child(command(arguments), piped_child::errors::shown, "",
                piped_child::stdin_mode::writable) {
    const std::optional<std::string> first = m_child.read_line(limit);
    const std::string prefix = "listening 127.0.0.1:";
    if (first && first->rfind(prefix, 0) == 0) m_port = std::stoi(first->substr(prefix.size()));
    EXPECT_GT(m_port, 0) << "first line: " << first.value_or("(none)");
  }

  int port() const { return m_port; }
  piped_child& child() { return m_child; }
  // Reads lines until one holds `text`.
  bool sees(const std::string& text) { return m_child.wait_for_line(text, limit); }
  // True means only that the line was written. Whether the program accepted the command shows
  // later, in an event or in what it does, so a test that depends on the effect must wait for
  // that.
  bool command(const std::string& line) { return m_child.write_input(line + "\n"); }
  // Everything it printed, once it has ended by itself; its exit code.
  int finish(std::string* output = nullptr) {
    // Waits for an end that something else must have brought about, such as "quit", a signal or
    // the end of input. The exit code is read after this wait, because before it there may be
    // none.
    const std::string all = m_child.finish(limit);
    if (output) *output = all;
    return m_child.process().exit_code();
  }

 private:
  // Static because it runs in the initializer of m_child, before the object is complete. It shares
  // its name with the member that writes to standard input, and the argument type tells them
  // apart: a vector here, a string there.
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QOR_RELAY_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  piped_child m_child;
  int m_port = 0;
};

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a regular
// file's 0100600 becomes 0600. If stat fails, the zeroed struct gives 0, which matches none of the
// modes the tests expect.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(RelayProgram, ListeningLineComesFirstThenOneEventALine) {
  // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
  // listening line is then the one place where the port can be learnt.
  relay_program relay({"--listen", "127.0.0.1:0"});
  {
    // The block ends this client's life, and with it the connection, before the "closed" event is
    // awaited below.
    test_client client(relay.port());
    // Without a state folder even bytes that begin like a MUXV2 head are echoed as they came, and
    // the endpoint event calls the connection "raw".
    client.send("MUXV2 hello");
    EXPECT_EQ(client.take(11), "MUXV2 hello");
    // The text stops before the client's port, which differs from run to run. The three events are
    // awaited in the order they are printed, since sees() reads forward past lines that do not
    // match.
    EXPECT_TRUE(relay.sees(R"({"event":"accepted","conn":1,"peer":"127.0.0.1:)"));
    EXPECT_TRUE(relay.sees(R"({"event":"endpoint","conn":1,"layers":"raw"})"));
  }
  EXPECT_TRUE(relay.sees(R"({"event":"closed","conn":1})"));
  ASSERT_TRUE(relay.command("quit"));
  EXPECT_EQ(relay.finish(), 0);
}

TEST(RelayProgram, RefusesEveryAddressButLoopback) {
  const std::vector<std::string> addresses = {"0.0.0.0:7615",   "[::]:7615",     "::1",
                                              "localhost:7615", "10.1.2.3:7615", "128.0.0.1:7615",
                                              "127.0.0.1"};
  for (const std::string& address : addresses) {
    // A refusal has to end the program by itself, with code 2 as for other wrong options and with
    // nothing on standard output, where a caller looks for the listening line.
    const qor_test::program_result run =
        qor_test::run_program({QOR_RELAY_PROGRAM, "--listen", address}, limit);
    EXPECT_EQ(run.exit_code, 2) << address;
    EXPECT_NE(run.errors.find("loopback only, not on " + address), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "") << address;
  }
}

// The CA made in a fresh folder stays the same across starts, so a client's
// pin stays valid; folder and keys are private.
TEST(RelayProgram, StateIsMadeOnceAndReused) {
  qor_test::temp_folder home;
  // Two levels deep on purpose: nothing here makes "state" first, so --make-state has to create
  // the parent as well.
  const std::string state = home.file("state/relay");
  // A 4096-bit signing key takes mbed TLS a few seconds, more on a busy machine.
  const qor_test::program_result made =
      qor_test::run_program({QOR_RELAY_PROGRAM, "--make-state", state}, std::chrono::minutes(3));
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(state + "/ca.key"), 0600u);
  EXPECT_EQ(mode_of(state + "/relay.key"), 0600u);
  const std::string ca = qor_test::read_file(state + "/ca.crt");
  const std::string leaf = qor_test::read_file(state + "/relay.crt");
  ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
  ASSERT_NE(leaf.find("BEGIN CERTIFICATE"), std::string::npos);
  // The program signing key, and its public part for seeding the grid's key_ss.
  EXPECT_EQ(mode_of(state + "/program_signing_key.pem"), 0600u);
  const std::string signing_key = qor_test::read_file(state + "/program_signing_key.pem");
  const std::string key_ss = qor_test::read_file(state + "/program_signing_key.key_ss");
  ASSERT_NE(signing_key.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  // 519 bytes are a 2-byte length, the 512 bytes of a 4096-bit modulus, and 5 bytes for the
  // exponent: a 2-byte length of 3, then 01 00 01.
  EXPECT_EQ(key_ss.size(), 519u);

  // The first round begins with wrong content in the public part, the second with an empty file.
  // Both must end with the same 519 bytes as before, while the certificates and the signing key
  // stay untouched.
  for (int start = 0; start < 2; ++start) {
    // A lost or stale public part is written anew from the kept key.
    qor_test::write_file(state + "/program_signing_key.key_ss", start == 0 ? "stale" : "");
    relay_program relay({"--state-dir", state, "--programs", home.path()});
    // A client that checks the leaf against the CA and the name "localhost".
    piped_child openssl(
        {"/usr/bin/openssl", "s_client", "-verify_return_error", "-CAfile", state + "/ca.crt",
         "-verify_hostname", "localhost", "-connect", "127.0.0.1:" + std::to_string(relay.port())},
        piped_child::errors::merged);
    EXPECT_TRUE(openssl.wait_for_line("Verify return code: 0 (ok)", limit)) << start;
    ASSERT_TRUE(relay.command("quit"));
    EXPECT_EQ(relay.finish(), 0);
    // Compared after the program has ended, so that a write at its start, while serving or on its
    // way out would show.
    EXPECT_EQ(qor_test::read_file(state + "/ca.crt"), ca) << start;
    EXPECT_EQ(qor_test::read_file(state + "/relay.crt"), leaf) << start;
    EXPECT_EQ(qor_test::read_file(state + "/program_signing_key.pem"), signing_key) << start;
    EXPECT_EQ(qor_test::read_file(state + "/program_signing_key.key_ss"), key_ss) << start;
  }
  // The build's two test states have CAs of their own.
  EXPECT_NE(qor_test::read_file(qor_test::relay_test_state() + "/ca.crt"),
            qor_test::read_file(qor_test::relay_test_state(true) + "/ca.crt"));
}

// With a state folder MUXV2 streams are multiplexed connections; the test
// services come only with their flag.
TEST(RelayProgram, ServesMuxStreamsWithItsStateAndTestServices) {
  qor_test::temp_folder folder;
  // The test works on its own copy of a state made beforehand, which spares it the seconds a new
  // signing key costs and keeps the shared one unchanged.
  qor_test::copy_relay_test_state(folder.path());
  for (const bool services : {false, true}) {
    SCOPED_TRACE(services ? "with test services" : "without");
    std::vector<std::string> arguments = {"--state-dir", folder.path()};
    if (services) arguments.push_back("--test-services");
    relay_program relay(arguments);
    relay_test::mux_test_client client(relay.port());
    EXPECT_EQ(client.request().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(client.start_tls(qor_test::read_file(folder.path() + "/ca.crt")));
    // Values in a packet are read from the end, so each string is followed by its length and the
    // number of bytes that length takes: "TEST_ECHO" by 09 01, "open" by 04 01. Between them 02 01
    // is channel 2 in one byte, and the leading F is the TLS flag, off.
    std::string open = "F";  // open "TEST_ECHO" on channel 2, without TLS
    open += "TEST_ECHO";
    open += "\x09\x01\x02\x01open\x04\x01";
    client.send_secure(0, open);
    // Sent at once, without waiting for an answer to the open. The relay must therefore handle the
    // open before the data that follows it on the same connection.
    client.send_plain(2, "echoed");
    const auto got = client.next();
    ASSERT_TRUE(got);
    // With the services the first frame back is the echo on channel 2. Without them it is an
    // answer on the control channel, 0, because the open was refused.
    EXPECT_EQ(got->channel, services ? 2u : 0u);
    if (services) {
      EXPECT_EQ(got->payload, "echoed");
    }
    EXPECT_TRUE(relay.sees(services ? R"("event":"open","conn":1,"service":"TEST_ECHO","channel":"2","tls":"0")"
                                    : R"("result":"unknown service TEST_ECHO")"));
    ASSERT_TRUE(relay.command("quit"));
    EXPECT_EQ(relay.finish(), 0);
  }
}

// "QORMSG" and "QORT2" are always served: a message from the client becomes
// an event, "push" sends one to it, and "pair" joins two session channels.
TEST(RelayProgram, PushSendsANamedMessageAndPairJoinsSessions) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  relay_program relay({"--state-dir", folder.path()});
  relay_test::mux_test_client client(relay.port());
  EXPECT_EQ(client.request().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  ASSERT_TRUE(client.start_tls(qor_test::read_file(folder.path() + "/ca.crt")));
  // The same layout as the open of TEST_ECHO, but with T, so channel 2 uses TLS and the message
  // below goes through send_secure.
  client.send_secure(0, std::string("TQORMSG\x06\x01\x02\x01open\x04\x01"));
  // The body "ab", then the name "x" with its length 01 01, then a zero byte: 2 + 3 + 1 = 6. The
  // length is passed explicitly because a string built from the bare literal would stop at the
  // zero.
  client.send_secure(2, std::string("ab" "x\x01\x01\x00", 6));
  EXPECT_TRUE(relay.sees(R"({"event":"message","conn":1,"name":"x","size":"2"})"));
  // The command names only the connection. The relay finds the QORMSG channel on it, here 2, and
  // the message arrives with an empty body: the 5 letters of "hello", 05 01 and a zero byte make
  // 8.
  ASSERT_TRUE(relay.command("push 1 hello"));
  const auto got = client.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->channel, 2u);
  EXPECT_EQ(got->payload, std::string("hello\x05\x01\x00", 8));
  // A second client's "QORT2" paired with one of the first's.
  relay_test::mux_test_client other(relay.port());
  EXPECT_EQ(other.request().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  ASSERT_TRUE(other.start_tls(qor_test::read_file(folder.path() + "/ca.crt")));
  // Both clients can open their session on channel 3, since channel numbers count within one
  // connection. That is why "pair" takes connection and channel together, as in 1:3.
  const std::string open_session("FQORT2\x05\x01\x03\x01open\x04\x01");
  client.send_secure(0, open_session);
  // Commands come through standard input and opens through sockets, with no order between the two.
  // Both opens must be seen before "pair" is sent, or it could arrive while a channel does not
  // exist yet.
  EXPECT_TRUE(relay.sees(R"({"event":"open","conn":1,"service":"QORT2","channel":"3","tls":"0"})"));
  other.send_secure(0, open_session);
  EXPECT_TRUE(relay.sees(R"({"event":"open","conn":2,"service":"QORT2","channel":"3","tls":"0"})"));
  ASSERT_TRUE(relay.command("pair 1:3 2:3"));
  client.send_plain(3, "opaque");
  const auto paired = other.next();
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->channel, 3u);
  EXPECT_EQ(paired->payload, "opaque");
  // Channels that are already joined cannot be paired again. Errors about commands carry conn 0,
  // as they belong to no connection.
  ASSERT_TRUE(relay.command("pair 1:3 2:3"));
  EXPECT_TRUE(relay.sees(R"({"event":"error","conn":0,"message":"cannot pair those channels"})"));
  // Connection 2 is open but has only a QORT2 channel, so the push finds nowhere to go.
  ASSERT_TRUE(relay.command("push 2 hello"));
  EXPECT_TRUE(relay.sees(R"({"event":"error","conn":0,"message":"no QORMSG channel on 2"})"));
  ASSERT_TRUE(relay.command("quit"));
  EXPECT_EQ(relay.finish(), 0);
}

// Two listeners, the RQ knobs from the command line and from "set", an
// extra MUXV2 answer field, and CRASHDUMPS storing into its folder.
TEST(RelayProgram, ListenersRqKnobsAndCrashdumps) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  relay_program relay({"--listen", "127.0.0.1:0", "--listen", "127.0.0.2:0", "--state-dir",
                       folder.path(), "--crashdumps", folder.file("dumps"), "--crashdumps-decline",
                       "b.gzt", "--rq-server", "lb-prefix", "--mux-answer-field",
                       "Public-Ip=10.0.0.1"});
  const std::string port = std::to_string(relay.port());
  EXPECT_TRUE(relay.sees("listening 127.0.0.2:" + port));
  {
    test_client client(relay.port(), "127.0.0.2");
    client.send(relay_test::rq_request(relay_test::rq_test_key(), 0));
    // The field ends in the address this client connected to, not that of the first listener, so
    // it must be taken from the connection itself.
    EXPECT_EQ(relay_test::head_field(client.take_head(), "Server"), "-7-.127.0.0.2");
    EXPECT_TRUE(relay.sees(R"("local":"127.0.0.2:)" + port + "\"}"));
  }
  ASSERT_TRUE(relay.command("set rq-first-answer 503"));
  // The unknown knob also serves as a fence: commands are taken in order, so once its error is
  // seen, the 503 set just before is in force for the next client.
  ASSERT_TRUE(relay.command("set rq-nothing 1"));
  EXPECT_TRUE(relay.sees(R"({"event":"error","conn":0,"message":"unknown knob rq-nothing"})"));
  {
    test_client client(relay.port());
    client.send(relay_test::rq_request(relay_test::rq_test_key(), 0));
    EXPECT_EQ(client.take_head().rfind("HTTP/1.0 503 ", 0), 0u);
  }

  // The third connection of this test, after the two RQ clients. The crashdump event below names
  // it as conn 3.
  relay_test::mux_test_client client(relay.port());
  const std::string head = client.request();
  EXPECT_EQ(relay_test::head_field(head, "Public-Ip"), "10.0.0.1") << head;
  ASSERT_TRUE(client.start_tls(qor_test::read_file(folder.file("ca.crt"))));
  std::string open;
  // Pushed in the reverse of the reading order, as the reader takes values from the end: first the
  // TLS flag, then service and channel, and last "open", which the relay needs first.
  vopa::vopa_packet<bool>::push(open, true);
  vopa::vopa_packet<std::string>::push(open, std::string("CRASHDUMPS"));
  vopa::vopa_packet<long long>::push(open, 2);
  vopa::vopa_packet<std::string>::push(open, std::string("open"));
  client.send_secure(0, open);
  std::string offer;
  const std::vector<std::map<std::string, std::string>> files = {
      {{"file", "a.gzt"}, {"size", "3"}, {"age", "1"}}, {{"file", "b.gzt"}, {"size", "3"}, {"age", "1"}}};
  // The list goes in before the name of the call, again because the name is read first. Of the two
  // files offered, b.gzt is the one the command line told the relay to decline.
  vopa::vopa_packet<std::vector<std::map<std::string, std::string>>>::push(offer, files);
  vopa::vopa_packet<std::string>::push(offer, std::string("accept_crashdumps"));
  client.send_secure(2, offer);
  const auto accepted = client.next();
  ASSERT_TRUE(accepted);
  // The literal is split because "a" is a hexadecimal digit and would be swallowed by the escape
  // before it. The length is 6 bytes, the 17 letters of the name and its 2 length bytes: 25.
  EXPECT_EQ(accepted->payload, std::string("\x00\x01\x01\x02\x01\x00" "accept_crashdumps\x11\x01", 25));
  std::string upload;
  // The zero in the middle shows that the content is carried and stored by length: the event must
  // say size 3, and the file must hold all three bytes.
  vopa::vopa_packet<std::string>::push(upload, std::string("a\0c", 3));
  vopa::vopa_packet<unsigned long long>::push(upload, 1);
  vopa::vopa_packet<std::string>::push(upload, std::string("send_crashdump"));
  client.send_secure(2, upload);
  const auto received = client.next();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->payload, std::string("\x01\x01" "crashdump_received\x12\x01", 22));
  // The file is stored under a name made from the id, crashdump-1. The name the client offered,
  // a.gzt, appears only in the event.
  EXPECT_TRUE(relay.sees(R"("event":"crashdump","conn":3,"id":"1","result":"received","file":"crashdump-1","name":"a.gzt","size":"3"})"));
  EXPECT_EQ(qor_test::read_file(folder.file("dumps/crashdump-1")), std::string("a\0c", 3));
  ASSERT_TRUE(relay.command("quit"));
  EXPECT_EQ(relay.finish(), 0);
}

// The session knobs on standard input act on the sides of a session made
// through the control calls; the users file decides who logs in; no
// password, key or user name reaches the output.
TEST(RelayProgram, SessionCommandsActOnTheSidesOfASession) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  qor_test::write_file(folder.file("users"), "operator:pa55word\n");
  relay_program relay({"--state-dir", folder.path(), "--users", folder.file("users")});
  namespace wire = relay_test::wire;
  const std::string ca = qor_test::read_file(folder.path() + "/ca.crt");
  relay_test::session_peer desk(relay.port(), ca);
  // A wrong password is answered with an error and the connection stays usable: the session is
  // created on it right after.
  EXPECT_EQ(desk.call(wire::call(33, wire::text("operator") + wire::text("guess"))),
            wire::error(8, "wrong user name or password"));
  const relay_test::session_made made = desk.create_session("operator", "pa55word");
  EXPECT_TRUE(relay.sees(R"({"event":"session_created","conn":1,"code":")" + made.code +
                         R"(","sid":")" + made.sid + R"("})"));
  desk.open_session_channel(3);
  relay_test::session_peer client(relay.port(), ca);
  ASSERT_TRUE(client.join(made));
  client.open_session_channel(3);
  // No "pair" command is needed here. The relay joins the two sides itself once both have opened
  // their channel, and prints the event under connection 2, whose open came last.
  EXPECT_TRUE(relay.sees(R"({"event":"paired","conn":2,"code":")" + made.code +
                         R"(","desk":"1:3","client":"2:3"})"));

  // Commands are taken in order: once a wrong one is answered, those before
  // it are in force.
  const auto in_force = [&] {
    // "sync" is no command of the program; it is sent for the error it causes. Another unknown
    // command sent earlier, with its error still unread, would satisfy this wait too soon.
    return relay.command("sync") &&
           relay.sees(R"({"event":"error","conn":0,"message":"unknown command"})");
  };
  ASSERT_TRUE(relay.command("one-byte-frames 2 on"));
  ASSERT_TRUE(relay.command("pause " + made.code + " desk"));
  ASSERT_TRUE(in_force());
  // "desk" in the pause means what the desk sends: its "ab" is held back while the client's "ping"
  // still gets through the other way.
  desk.send(3, "ab");
  client.send(3, "ping");
  EXPECT_EQ(desk.take(3, 4), "ping");
  ASSERT_TRUE(relay.command("resume " + made.code + " desk"));
  EXPECT_EQ(client.take(3, 2), "ab");
  // take() joins the bytes, so the frames are looked at separately: with one-byte frames on for
  // connection 2, "ab" has to arrive as two of them.
  EXPECT_EQ(client.frames(3), (std::vector<std::string>{"a", "b"}));
  // The count begins with the command. The desk already sent "ab", and if that counted only "1"
  // would still pass, but "123" is expected. Connection 1 is then dropped, while the client stays
  // connected and hears that its channel closed.
  ASSERT_TRUE(relay.command("cut 1 after 3 bytes"));
  ASSERT_TRUE(in_force());
  desk.send(3, "12345");
  EXPECT_EQ(client.take(3, 3), "123");
  EXPECT_EQ(client.control_for(3), "channel-closed");
  EXPECT_TRUE(relay.sees(R"({"event":"closed","conn":1,"reason":"dropped"})"));
  ASSERT_TRUE(relay.command("drop " + made.code + " client"));
  EXPECT_TRUE(client.sees_close());
  EXPECT_TRUE(relay.sees(R"({"event":"closed","conn":2,"reason":"dropped"})"));
  // The first row names a side that has gone and the next three a session or connection that never
  // existed. The last two are malformed: a code that begins with 0, and a cut without its number.
  for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
           {"drop " + made.code + " desk", "no desk connection in session " + made.code},
           {"pause 123456789 client", "no client connection in session 123456789"},
           {"cut 7 after 1 bytes", "no session services on 7"},
           {"one-byte-frames 7 off", "no session services on 7"},
           {"pause 012345678 desk", "pause takes a code and desk or client"},
           {"cut 1 after bytes", "cut takes <conn> after <n> bytes"},
       }) {
    ASSERT_TRUE(relay.command(line));
    EXPECT_TRUE(relay.sees(R"({"event":"error","conn":0,"message":")" + error + "\"}")) << error;
  }
  ASSERT_TRUE(relay.command("quit"));
  std::string output;
  EXPECT_EQ(relay.finish(&output), 0);
  // Searched in everything the program printed from start to end, including the password of the
  // failed login.
  for (const std::string& secret : {made.key, made.desk_key, std::string("pa55word"),
                                    std::string("guess"), std::string("operator")})
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

// The hooks for the next control calls come from standard input, in order
// with the other commands; each call is printed as its number and role.
TEST(RelayProgram, ControlCallHooksComeFromStandardInput) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  relay_program relay({"--state-dir", folder.path()});
  namespace wire = relay_test::wire;
  const std::string ca = qor_test::read_file(folder.path() + "/ca.crt");
  relay_test::session_peer desk(relay.port(), ca);
  const relay_test::session_made made = desk.create_session("operator", "pa55word");
  EXPECT_TRUE(relay.sees(R"({"event":"rpc","conn":1,"no":"56","role":"desk"})"));
  const auto in_force = [&] {
    return relay.command("sync") &&
           relay.sees(R"({"event":"error","conn":0,"message":"unknown command"})");
  };
  // Two spaces in the text on purpose: the rest of the line must reach the caller unchanged, not
  // split into words and joined again.
  ASSERT_TRUE(relay.command("fail 10 14 log in  first"));
  // Without a text the answer takes another form: the number 16 followed by 1, in place of an
  // error with a message.
  ASSERT_TRUE(relay.command("fail 49 16"));
  ASSERT_TRUE(relay.command("hang 23"));
  ASSERT_TRUE(relay.command("redirect " + made.code + " 127.0.0.2 1"));
  ASSERT_TRUE(relay.command("redirect " + made.code + " relay2.example:443"));  // replaces it
  ASSERT_TRUE(in_force());
  EXPECT_EQ(desk.call(wire::call(10)), wire::error(14, "log in  first"));
  EXPECT_EQ(desk.call(wire::call(49)), wire::number(16) + wire::number(1));
  // Started without waiting, as the hung call gets no answer and call() would block on it. The
  // next call on the same connection must still be answered.
  desk.start_call(wire::call(23));
  // The same call as the one that failed above, now answered normally: a hook set by "fail" is
  // used up by one call.
  EXPECT_EQ(desk.call(wire::call(10)), wire::flag(false) + wire::number(3));
  EXPECT_TRUE(relay.sees(R"({"event":"rpc","conn":1,"no":"23","role":"desk"})"));
  relay_test::session_peer client(relay.port(), ca);
  // The last field is the host from the second redirect, the first having been replaced before any
  // call used it. The event below gives this caller the role "none".
  const std::string resolved =
      client.call(wire::call(51, wire::text(made.code) + wire::text("") + wire::text("")));
  EXPECT_EQ(resolved, wire::results(wire::text("") + wire::number(0) + wire::text(made.sid) +
                                    wire::text(made.key) + wire::text("relay2.example:443")));
  EXPECT_TRUE(relay.sees(R"({"event":"rpc","conn":2,"no":"51","role":"none"})"));
  // The last row has a code of eight digits, and the program refuses it, while the nine digits of
  // 123456789 pass as a code in the session test.
  for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
           {"fail 10", "fail takes a call number, an error code and a text if any"},
           {"hang", "hang takes a call number"},
           {"redirect 12345678 host", "redirect takes a code, a host and a count if any"},
       }) {
    ASSERT_TRUE(relay.command(line));
    EXPECT_TRUE(relay.sees(R"({"event":"error","conn":0,"message":")" + error + "\"}")) << line;
  }
  ASSERT_TRUE(relay.command("quit"));
  std::string output;
  EXPECT_EQ(relay.finish(&output), 0);
  for (const std::string& secret : {made.key, made.desk_key, std::string("pa55word")})
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

// A users file that cannot be read or parsed stops the start, without
// showing what the file holds.
TEST(RelayProgram, RefusesABadUsersFile) {
  // The second line is the bad one. The error may give its number, but neither its text ("secret")
  // nor that of the good line before it ("fine").
  qor_test::temp_folder folder;
  qor_test::write_file(folder.file("users"), "operator:fine\nno colon secret\n");
  for (const std::string& path : {folder.file("users"), folder.file("missing")}) {
    const qor_test::program_result run =
        qor_test::run_program({QOR_RELAY_PROGRAM, "--users", path}, limit);
    // Code 1, unlike the 2 for a wrong option: the option itself is well formed and it is the file
    // that fails.
    EXPECT_EQ(run.exit_code, 1) << path;
    EXPECT_NE(run.errors.find(path == folder.file("users") ? "users file line 2: no ':'"
                                                           : "cannot read the users file"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("secret"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("fine"), std::string::npos) << run.errors;
  }
}

TEST(RelayProgram, CommandsDropAConnectionAndQuit) {
  relay_program relay({});
  // Connections are numbered in the order they are accepted, so "drop 1" below means the client
  // named first. Both echoes are awaited before it, which shows that both are being served.
  test_client first(relay.port()), second(relay.port());
  first.send("one");
  second.send("two");
  EXPECT_EQ(first.take(3), "one");
  EXPECT_EQ(second.take(3), "two");
  ASSERT_TRUE(relay.command("drop 1"));
  EXPECT_TRUE(first.sees_close());
  EXPECT_TRUE(relay.sees(R"({"event":"closed","conn":1,"reason":"dropped"})"));
  // The first row repeats a drop that has already succeeded. The last is a line over the length
  // bound; it must be discarded as a whole, or its rest would be taken for further commands and
  // spoil the "quit" that follows.
  for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
           {"drop 1", "no open connection 1"},
           {"drop x", "drop takes one connection number, or a code and desk or client"},
           {"restart", "unknown command"},
           {std::string(5000, 'q'), "command too long"},
       }) {
    ASSERT_TRUE(relay.command(line));
    EXPECT_TRUE(relay.sees(R"({"event":"error","conn":0,"message":")" + error + "\"}")) << error;
  }
  second.send("still");
  EXPECT_EQ(second.take(5), "still");
  ASSERT_TRUE(relay.command("quit"));
  EXPECT_TRUE(second.sees_close());
  EXPECT_EQ(relay.finish(), 0);
}

TEST(RelayProgram, LastCommandNeedsNoNewline) {
  relay_program relay({});
  // Written directly to the child because command() would add the newline. As the end of input
  // alone does not stop a program started without --exit-on-stdin-eof, the exit shows that the
  // unfinished line was taken as a command.
  ASSERT_TRUE(relay.child().write_input("quit"));
  relay.child().close_input();
  EXPECT_EQ(relay.finish(), 0);
}

TEST(RelayProgram, EndOfStandardInputEndsItOnlyWhenAsked) {
  // The second program serves as a clock: the input of this one is closed first, so when the other
  // has ended, this one has had time to react wrongly too.
  relay_program kept({});
  relay_program asked({"--exit-on-stdin-eof"});
  kept.child().close_input();
  asked.child().close_input();
  EXPECT_EQ(asked.finish(), 0);
  // Still serving.
  test_client client(kept.port());
  client.send("x");
  EXPECT_EQ(client.take(1), "x");
  EXPECT_TRUE(kept.child().process().running());
}

TEST(RelayProgram, StopSignalsCloseEverythingAndExitCleanly) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    relay_program relay({});
    test_client client(relay.port());
    // Half a request head, so the signal finds the connection in the middle of being read.
    client.send("GET /webac");
    // Without this wait the signal could arrive before the connection is accepted, and there would
    // be no "closed" event for it.
    EXPECT_TRUE(relay.sees(R"({"event":"accepted","conn":1)"));
    ASSERT_EQ(::kill(relay.child().process().pid(), signal), 0);
    EXPECT_TRUE(client.sees_close());
    EXPECT_TRUE(relay.sees(R"({"event":"closed","conn":1,"reason":"stopped"})"));
    // An exit code of 0 shows that the program handled the signal and ended by itself, with its
    // events written.
    EXPECT_EQ(relay.finish(), 0);
  }
}

// Beyond --max-connections a connection is answered that the relay is full
// once its client has spoken, whatever it began, and closed; a place that
// becomes free takes the next one. Without the option, far more than the 64
// of old are served.
TEST(RelayProgram, ConnectionsOverTheBoundHearThatTheRelayIsFull) {
  relay_program relay({"--max-connections", "2"});
  // Held by pointer so that it can be closed in the middle of the test, while the second client
  // keeps its place.
  auto first = std::make_unique<test_client>(relay.port());
  test_client second(relay.port());
  first->send("a");
  second.send("b");
  EXPECT_EQ(first->take(1), "a");
  EXPECT_EQ(second.take(1), "b");
  // The beginnings of the four kinds of client: MUXV2, RQ, a WebSocket request and a TLS record.
  // The answer is the same for all, even where the client did not speak HTTP.
  for (const std::string& request :
       {std::string("MUXV2 / HTTP/1.0\r\n\r\n"), std::string("RQ / HTTP/1.0\r\nKey: k\r\nState: 0\r\n\r\n"),
        std::string("GET /webaccess/wstun HTTP/1.1\r\n\r\n"), std::string("\x16\x03\x01", 3)}) {
    SCOPED_TRACE(request);
    test_client over(relay.port());
    over.send(request);
    EXPECT_EQ(over.take_head(), "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(over.sees_close());
  }
  // Refused connections use up numbers as well: 1 and 2 are served, 3 to 6 are the four turned
  // away.
  EXPECT_TRUE(relay.sees(R"({"event":"refused","conn":6,)"));
  first.reset();
  // The place counts as free only once the relay has noticed the close, so the next client waits
  // for this event; connecting earlier could still meet a full relay.
  EXPECT_TRUE(relay.sees(R"({"event":"closed","conn":1})"));
  test_client next(relay.port());
  next.send("n");
  EXPECT_EQ(next.take(1), "n");

  relay_program many({});
  std::vector<std::unique_ptr<test_client>> clients;
  // All hundred are open together before one of them sends, so the relay has to hold them at the
  // same time and not one after another.
  for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<test_client>(many.port()));
  EXPECT_TRUE(many.sees(R"({"event":"accepted","conn":100)"));
  for (const auto& client : clients) client->send("x");
  for (const auto& client : clients) EXPECT_EQ(client->take(1), "x");
}

TEST(RelayProgram, HelpTellsTheOptionsAndWhatAConnectionCosts) {
  const qor_test::program_result help = qor_test::run_program({QOR_RELAY_PROGRAM, "--help"}, limit);
  ASSERT_TRUE(help.finished);
  EXPECT_EQ(help.exit_code, 0);
  for (const char* text : {"usage: qortesna-relay", "--max-connections N", "thread of its own",
                           "file descriptors", "--head-deadline-ms MS", "--plugins DIR"})
    EXPECT_NE(help.output.find(text), std::string::npos) << text << "\n" << help.output;
  // Covers a number below the range, a value that is no number and a missing value. Each is a
  // usage error: code 2, with the reason on the error output.
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } wrong[] = {
      {{"--max-connections", "0"}, "--max-connections takes a number from 1"},
      {{"--max-connections", "many"}, "--max-connections takes a number from 1"},
      {{"--max-connections"}, "--max-connections needs a value"},
      {{"--head-deadline-ms", "0"}, "--head-deadline-ms takes a number of ms from 1"},
  };
  for (const auto& w : wrong) {
    std::vector<std::string> argv = {QOR_RELAY_PROGRAM};
    argv.insert(argv.end(), w.arguments.begin(), w.arguments.end());
    const qor_test::program_result run = qor_test::run_program(argv, limit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 2) << w.error;
    EXPECT_NE(run.errors.find(w.error), std::string::npos) << run.errors;
  }
}

// A connection that has begun a MUXV2 or RQ head, raw or in a WebSocket
// tunnel, is closed at the head deadline when the head does not end; one
// whose head is complete is served past it.
TEST(RelayProgram, HeadDeadlineHoldsUntilAMuxOrRqHeadIsComplete) {
  qor_test::temp_folder folder;
  qor_test::copy_relay_test_state(folder.path());
  relay_program relay({"--state-dir", folder.path(), "--head-deadline-ms", "300"});
  // This client and the RQ client below must connect first: they become connections 1 and 2, which
  // the events at the end are checked against.
  relay_test::mux_test_client mux(relay.port());
  EXPECT_EQ(mux.request().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  test_client rq(relay.port());
  rq.send(relay_test::rq_request(relay_test::rq_test_key(), 0));
  EXPECT_EQ(rq.take_head().rfind("HTTP/1.0 200 ", 0), 0u);

  const std::string upgrade =
      "GET /webaccess/wstun HTTP/1.1\r\nConnection: Upgrade\r\nHost: 127.0.0.1\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Upgrade: websocket\r\n\r\n";
  // 0x82 marks a final binary frame and 0x06 its length, the six bytes of "MUXV2 ". The upgrade
  // request itself is complete here, so the deadline has to apply to the head inside the tunnel.
  const std::string binary_frame_muxv2 = std::string("\x82\x06", 2) + "MUXV2 ";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"MUXV2 and nothing", "MUXV2 "},
      {"half a MUXV2 head", "MUXV2 / HTTP/1.0\r\nConnection-Data: 1\r\n"},
      {"half an RQ head", "RQ / HTTP/1.0\r\n"},
      {"MUXV2 in a WebSocket tunnel", upgrade + binary_frame_muxv2},
  };
  // All four are started before the first is waited for, so their deadlines run side by side. They
  // stay open here, and the wait below shows that it is the relay that closes them.
  std::vector<std::unique_ptr<test_client>> silent;
  for (const auto& c : cases) {
    silent.push_back(std::make_unique<test_client>(relay.port()));
    silent.back()->send(c.bytes);
  }
  for (std::size_t i = 0; i < silent.size(); ++i)
    EXPECT_TRUE(silent[i]->sees_close()) << cases[i].name;
  // The complete heads came first, so their deadline would have passed too.
  ASSERT_TRUE(mux.start_tls(qor_test::read_file(folder.path() + "/ca.crt")));
  ASSERT_TRUE(relay.command("quit"));
  std::string output;
  EXPECT_EQ(relay.finish(&output), 0);
  // Looked up in the whole output because the four may be closed in any order. Index 0 is
  // connection 3, after the two with complete heads.
  for (std::size_t i = 0; i < silent.size(); ++i)
    EXPECT_NE(output.find(R"({"event":"closed","conn":)" + std::to_string(i + 3) +
                          R"(,"reason":"head deadline"})"),
              std::string::npos)
        << cases[i].name << "\n" << output;
  // The reason "stopped" shows that these two lasted until "quit" and were not closed by the
  // deadline.
  for (const char* served : {R"({"event":"closed","conn":1,"reason":"stopped"})",
                             R"({"event":"closed","conn":2,"reason":"stopped"})"})
    EXPECT_NE(output.find(served), std::string::npos) << output;
}

// tools/run starts the program with its standard input on a fifo that it
// holds open for writing too: commands written to the fifo by one writer
// after another all reach it, and a writer that closes does not end it.
TEST(RelayProgram, CommandsReachItThroughAFifoItHoldsOpen) {
  qor_test::temp_folder folder;
  const std::string fifo = folder.file("relay-commands");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The shell opens the fifo with <>, for reading and writing. That does not block while there is
  // no writer, and the program never sees an end of input because it holds a writing end itself.
  // Through exec the program replaces the shell, so the exit code below is its own.
  piped_child relay({"/bin/sh", "-c", "exec \"$0\" --listen 127.0.0.1:0 <>\"$1\"", QOR_RELAY_PROGRAM,
                     fifo});
  // Waited for before the first write: opening a fifo for writing blocks until someone has it open
  // for reading, and this line shows that the program has.
  const std::optional<std::string> first = relay.read_line(limit);
  ASSERT_TRUE(first && first->rfind("listening 127.0.0.1:", 0) == 0) << first.value_or("(none)");
  for (const char* connection : {"77", "78"}) {
    // Each call opens, writes and closes the fifo, so every command comes from a new writer.
    qor_test::write_file(fifo, std::string("drop ") + connection + "\n");
    EXPECT_TRUE(relay.wait_for_line(std::string("no open connection ") + connection, limit));
  }
  qor_test::write_file(fifo, "quit\n");
  relay.finish(limit);
  EXPECT_EQ(relay.process().exit_code(), 0);
}

// Request field values never reach the events: neither the relay's own
// authorization nor a proxy's, nor a URL's user part.
TEST(RelayProgram, EventsCarryNoCredentials) {
  relay_program relay({});
  const std::string secret = "c2EkusO3NMOlwQUd";
  for (const std::string& request :
       {"GET /webaccess/wstun HTTP/1.1\r\nAuthorization: Basic " + secret + "\r\n\r\n",
        "GET /other HTTP/1.1\r\nProxy-Authorization: Basic " + secret + "\r\nCookie: " + secret +
            "\r\n\r\n",
        "GET http://user:" + secret + "@relay/other HTTP/1.1\r\n\r\n"}) {
    test_client client(relay.port());
    client.send(request);
    EXPECT_EQ(client.take_head().rfind("HTTP/1.1 4", 0), 0u) << request;
  }
  // And a head over 16 KiB is refused.
  test_client big(relay.port());
  // The 16 KiB are the field value alone, so the request line and field name push the head over
  // the bound.
  big.send("GET /other HTTP/1.1\r\nX: " + std::string(16 * 1024, 'b') + "\r\n\r\n");
  EXPECT_EQ(big.take_head().rfind("HTTP/1.1 431 ", 0), 0u);
  EXPECT_TRUE(relay.sees(R"({"event":"closed","conn":4,"reason":"head too large"})"));
  ASSERT_TRUE(relay.command("quit"));
  std::string output;
  EXPECT_EQ(relay.finish(&output), 0);
  EXPECT_NE(output.find(R"({"event":"request","conn":2,"method":"GET","path":"/other"})"),
            std::string::npos)
      << output;
  // The third request gave a full URL with a user part. The event keeps only its path, /other, and
  // so drops the host along with the secret.
  EXPECT_NE(output.find(R"({"event":"request","conn":3,"method":"GET","path":"/other"})"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find(secret), std::string::npos) << output;
  // The first letter is left out so that the search finds the field name written with a capital or
  // a small one.
  EXPECT_EQ(output.find("uthorization"), std::string::npos) << output;
}

}  // namespace
