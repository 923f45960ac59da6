/*
 * Starts real squid and tinyproxy processes and checks from outside how they answer, in two ways.
 * run_curl sends curl through the proxy to an origin_server thread and compares the status and the
 * echoed body; http_client writes raw requests to the proxy port and looks at the status line, the
 * challenge fields and whether the connection stays open. The parameterized tests take their
 * proxies and expected answers from the case tables above them. Where a test needs a far end, it
 * declares the origin before the proxy, so the proxy is stopped first and the origin outlives any
 * tunnel into it.
 */
#include "support/proxy_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "support/child_process.h"

namespace qor_test {
namespace {

using namespace std::chrono_literals;

// Limits one silent wait, not a whole exchange: http_client polls this long before each recv, and
// origin_server adds up its short polls against it anew for each read.
constexpr int io_limit_ms = 10000;

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values that
  // a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string base64(const std::string& bytes) {
  // Each started group of 3 bytes becomes 4 characters, and mbedtls also wants room for a closing
  // zero: 32 bytes need 4 * 11 + 1 = 45.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  std::size_t written = 0;
  mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written,
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The count leaves out the closing zero, so 32 bytes end up as 44 characters.
  out.resize(written);
  return out;
}

// The values of every field of a response head with the given name (any
// case), in order.
std::vector<std::string> field_values(const std::string& head, const std::string& name) {
  std::vector<std::string> values;
  // With the colon included, a longer field name that merely begins with this one does not match.
  // Lowering the case keeps the length, so wanted.size() is also the offset of the value in the
  // unchanged line.
  const std::string wanted = lower(name) + ":";
  // Starting at the first line break skips the status or request line; a head without a line break
  // has no fields.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    // The last field has no line break after it, because callers cut the head off before the blank
    // line. end is then npos, which takes the rest of the text here and ends the loop below.
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    if (lower(line).rfind(wanted, 0) == 0) {
      std::string value = line.substr(wanted.size());
      // For a value that is empty or all spaces the search gives npos, so everything is erased and
      // the field still counts, as an empty value.
      value.erase(0, value.find_first_not_of(' '));
      values.push_back(value);
    }
    at = end;
  }
  return values;
}

// A head without a line break is returned whole, so the empty head of a failed read stays empty
// and fails the comparison in the test.
std::string status_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// A TCP client on a loopback port that reads HTTP heads and bodies.
class http_client {
 public:
  // A failed connect does not throw but leaves m_fd at -1 for connected() to report. The
  // destructor test relies on this to see that nobody listens on a port any more.
  explicit http_client(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      // Keeps the destructor from closing the same descriptor number again, which another socket
      // may have been given by then.
      m_fd = -1;
    }
  }
  ~http_client() {
    if (m_fd >= 0) ::close(m_fd);
  }
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;

  bool connected() const { return m_fd >= 0; }

  // True only when the kernel took the whole text in one call. MSG_NOSIGNAL turns a peer that has
  // gone into a false result instead of a SIGPIPE that would end the test program.
  bool send(const std::string& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next response head without its blank line; empty when the
  // connection ends or stays silent first. Its body is read and dropped:
  // none after a 2xx answer to CONNECT (the tunnel starts there), else by
  // Content-Length, or up to the end of the connection without one.
  std::string read_response(bool answers_connect = true) {
    std::size_t end;
    // Searches before it reads, since an earlier call may already have left the start of this
    // response in m_pending.
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return "";
    std::string head = m_pending.substr(0, end);
    m_pending.erase(0, end + 4);
    const std::vector<std::string> lengths = field_values(head, "Content-Length");
    // "HTTP/1.1 " fills positions 0 to 8, so position 9 is the first digit of the status. Bytes
    // behind the head stay in m_pending, where they are the first data of the tunnel.
    if (answers_connect && head.size() > 9 && head[9] == '2') return head;
    // Without a length only the end of the connection marks the end of the body. A peer that falls
    // silent stops this loop too, but leaves m_ended false, so closed_by_peer still tells the two
    // apart.
    if (lengths.empty()) {
      while (fill()) m_pending.clear();
      m_pending.clear();
    } else {
      const std::size_t length = std::stoul(lengths.front());
      // Part of the body often arrives together with the head and is already in m_pending; only
      // the remainder is read.
      while (m_pending.size() < length)
        if (!fill()) break;
      // Removes this body and no more, so the next head on a kept connection starts at the front
      // of m_pending. A body that was cut short is dropped as far as it came.
      m_pending.erase(0, std::min(length, m_pending.size()));
    }
    return head;
  }

  // True when the peer closes the connection without sending more.
  bool closed_by_peer() { return m_pending.empty() && !fill() && m_ended; }

 private:
  // Appends what one recv delivers to m_pending. False means either that the connection ended,
  // with m_ended set, or that the poll timed out or failed, with m_ended unchanged; closed_by_peer
  // depends on this difference.
  bool fill() {
    if (m_ended) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, io_limit_ms) != 1) return false;
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as the
    // end.
    if (n <= 0) {
      m_ended = true;
      return false;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int m_fd = -1;
  // Received bytes that read_response has not used yet; they carry over from one call to the next.
  std::string m_pending;
  bool m_ended = false;
};

// A tiny HTTP server on 127.0.0.1 that stands for the far end of the
// proxy: it answers each request with "HTTP/1.0 200 OK" and the body
// "<method> <request body>", then closes the connection. One thread serves
// the connections one after the other.
class origin_server {
 public:
  origin_server() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still zero, so bind lets the kernel choose a free port and getsockname reads
    // back which one. Parallel test processes therefore do not collide.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw vopa::exception("origin_server: cannot listen");
    m_port = ntohs(address.sin_port);
    // Started last, when the socket listens and m_port is set. A connection that arrives before
    // the thread runs waits in the backlog.
    m_thread = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends serve, the join waits for it, and only then is the socket
  // closed, so the thread never polls or accepts on a descriptor that is already closed.
  ~origin_server() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  origin_server(const origin_server&) = delete;
  origin_server& operator=(const origin_server&) = delete;

  int port() const { return m_port; }

 private:
  void serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      // The 20 ms timeout sets how soon an idle server notices m_stop. A timeout and a failed poll
      // both just go round the loop again.
      if (::poll(&p, 1, 20) != 1) continue;
      const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  // Reads one request and answers it. When the peer closes, falls silent or sends too long a head,
  // it returns without an answer and serve closes the connection.
  void answer(int connection) {
    std::string request;
    auto fill = [&] {
      pollfd p{connection, POLLIN, 0};
      char buffer[4096];
      // A peer that never sends (a tunnel the test left unused) must not
      // hold up the destructor.
      int waited = 0, ready;
      // Waits in slices of 20 ms to keep an eye on m_stop. waited starts at zero for each call, so
      // a read gives up after 10000 / 20 = 500 silent slices, however long the request has taken
      // so far.
      while ((ready = ::poll(&p, 1, 20)) == 0)
        if (m_stop || (waited += 20) >= io_limit_ms) return false;
      // A hangup or an error reported without readable data ends the request here.
      if (ready < 0 || !(p.revents & POLLIN)) return false;
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    std::size_t end;
    // Gives up on a peer that has sent more than 64 KiB without a blank line, so request cannot
    // grow without end.
    while ((end = request.find("\r\n\r\n")) == std::string::npos)
      if (request.size() > 65536 || !fill()) return;
    const std::string head = request.substr(0, end);
    const std::vector<std::string> lengths = field_values(head, "Content-Length");
    // A request without the field, such as curl's GET, is taken to have no body.
    const std::size_t length = lengths.empty() ? 0 : std::stoul(lengths.front());
    // The body starts at end + 4, behind the blank line. With "Content-Length: 4" the loop runs
    // until 4 bytes have arrived after that point.
    while (request.size() < end + 4 + length)
      if (!fill()) return;
    // Echoes the method and the body, which lets the curl test see that both came through the
    // proxy intact: a POST of "ping" gives "POST ping", a GET gives "GET " with the space at its
    // end.
    const std::string body = head.substr(0, head.find(' ')) + " " + request.substr(end + 4, length);
    const std::string response =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
  }

  int m_fd = -1;
  int m_port = 0;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// How curl reaches the origin through the proxy.
enum class route { get, post, connect };

const char* route_name(route r) {
  switch (r) {
    case route::get: return "proxied GET";
    case route::post: return "proxied POST";
    case route::connect: return "GET through CONNECT";
  }
  // Reached only by a value that is none of the enumerators. As the switch has no default, a
  // compiler can warn when a new route lacks a name.
  return "?";
}

enum class credentials { none, right, wrong };

const char* credentials_name(credentials given) {
  switch (given) {
    case credentials::none: return "no credentials";
    case credentials::right: return "right password";
    case credentials::wrong: return "wrong password";
  }
  return "?";
}

// status stays 0, which no table row expects, when curl did not finish or printed no line break;
// report then says what happened.
struct curl_outcome {
  int status = 0;  // of the proxy's answer (CONNECT) or of the request
  std::string body;
  std::string report;  // for failure messages
};

// Runs curl through the proxy to the origin. auth_option: curl's
// --proxy-basic, --proxy-digest, --proxy-ntlm or --proxy-anyauth.
curl_outcome run_curl(const proxy_server& proxy, const origin_server& origin, route r,
                      const std::string& auth_option, credentials given) {
  // -q has to come first to make curl skip the user's configuration file, whose settings could
  // change the outcome. -s with -S drops the progress meter but keeps error messages for the
  // report.
  std::vector<std::string> argv = {"/usr/bin/curl", "-q", "-s", "-S",
                                   "--max-time",    "10", "-x", "http://" + proxy.address()};
  // Makes curl open a tunnel with CONNECT even for an http URL, which it would otherwise send as a
  // plain proxied request.
  if (r == route::connect) argv.push_back("-p");
  if (r == route::post) argv.insert(argv.end(), {"--data-binary", "ping"});
  // Without credentials auth_option is left out as well, so for those attempts the option in the
  // table only shows up in the trace text.
  if (given != credentials::none) {
    argv.push_back(auth_option);
    const std::string password =
        given == credentials::right ? proxy.password() : proxy.password() + "x";
    argv.insert(argv.end(), {"-U", proxy.user() + ":" + password});
  }
  // curl writes this after the body: a line break, the status of the last response and the status
  // of the last CONNECT answer. A tunnelled success ends in "200 200", a refused CONNECT in "000
  // 407".
  argv.insert(argv.end(), {"-w", "\n%{http_code} %{http_connect}",
                           "http://127.0.0.1:" + std::to_string(origin.port()) + "/probe"});
  // Longer than curl's own limit of 10 seconds, so a stuck transfer normally ends with curl's
  // error message rather than with curl being cut off.
  const program_result result = run_program(argv, 20s);

  curl_outcome outcome;
  std::string command;
  for (const std::string& arg : argv) command += arg + " ";
  // Put together before the early return below, so that a run without usable output is explained
  // too.
  outcome.report = "command: " + command + "\nexit code " + std::to_string(result.exit_code) +
                   "\nstderr: " + result.errors + "\nproxy log:\n" + proxy.log_tail();
  // The body may contain line breaks of its own, as an HTML error page does, so the last one is
  // the separator.
  const std::size_t last = result.output.rfind('\n');
  if (!result.finished || last == std::string::npos) return outcome;
  outcome.body = result.output.substr(0, last);
  const int code = std::atoi(result.output.c_str() + last + 1);
  const std::size_t blank = result.output.find(' ', last);
  const int connect_code =
      blank == std::string::npos ? 0 : std::atoi(result.output.c_str() + blank + 1);
  // A refused CONNECT never gets as far as the origin: "000 407" gives code 0 and connect_code
  // 407, and 407 is reported. After an accepted one, "200 200", the status is that of the request
  // inside the tunnel.
  outcome.status = r == route::connect && connect_code != 200 ? connect_code : code;
  return outcome;
}

// One curl run against a configuration, made over every route.
struct curl_attempt {
  std::string auth_option;
  credentials given;
  int status;  // expected
};

struct curl_case {
  // Becomes part of the test's name, so it must be unique within the table and hold only letters,
  // digits and underscores.
  const char* name;
  proxy_config config;
  std::vector<curl_attempt> attempts;
};

using S = proxy_scheme;
// Both case tables copy this object while they are initialized, so it has to be defined above
// them. The order of the schemes matters to challenge_cases, which expects the challenges in the
// same order.
const proxy_config squid_several{proxy_program::squid, {S::digest, S::basic, S::ntlm}};

// The attempts of a row share one proxy and each runs over three routes, so squid_several with its
// 6 attempts makes 18 curl runs.
const curl_case curl_cases[] = {
    {"squid_open", {proxy_program::squid, {}}, {{"", credentials::none, 200}}},
    {"squid_basic",
     {proxy_program::squid, {S::basic}},
     {{"--proxy-basic", credentials::right, 200},
      {"--proxy-basic", credentials::none, 407},
      {"--proxy-basic", credentials::wrong, 407}}},
    {"squid_digest",
     {proxy_program::squid, {S::digest}},
     {{"--proxy-digest", credentials::right, 200},
      {"--proxy-digest", credentials::none, 407},
      {"--proxy-digest", credentials::wrong, 407}}},
    // ntlm_fake_auth takes any password.
    {"squid_ntlm",
     {proxy_program::squid, {S::ntlm}},
     {{"--proxy-ntlm", credentials::wrong, 200}, {"--proxy-ntlm", credentials::none, 407}}},
    {"squid_several",
     squid_several,
     {{"--proxy-anyauth", credentials::right, 200},
      {"--proxy-basic", credentials::right, 200},
      {"--proxy-digest", credentials::right, 200},
      {"--proxy-ntlm", credentials::wrong, 200},
      {"--proxy-digest", credentials::wrong, 407},
      {"--proxy-anyauth", credentials::none, 407}}},
    {"tinyproxy_open", {proxy_program::tinyproxy, {}}, {{"", credentials::none, 200}}},
    // tinyproxy refuses a wrong password with 401, not 407.
    {"tinyproxy_basic",
     {proxy_program::tinyproxy, {S::basic}},
     {{"--proxy-basic", credentials::right, 200},
      {"--proxy-anyauth", credentials::right, 200},
      {"--proxy-basic", credentials::none, 407},
      {"--proxy-basic", credentials::wrong, 401}}},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would show the parameter as raw bytes.
void PrintTo(const curl_case& c, std::ostream* out) { *out << c.name; }

class proxy_curl_test : public testing::TestWithParam<curl_case> {};

TEST_P(proxy_curl_test, curl_reaches_the_origin_only_with_accepted_credentials) {
  const curl_case& c = GetParam();
  origin_server origin;
  proxy_server proxy(c.config);
  for (const curl_attempt& attempt : c.attempts) {
    for (route r : {route::get, route::post, route::connect}) {
      SCOPED_TRACE(std::string(route_name(r)) + " " + attempt.auth_option + " " +
                   credentials_name(attempt.given));
      const curl_outcome outcome = run_curl(proxy, origin, r, attempt.auth_option, attempt.given);
      ASSERT_EQ(outcome.status, attempt.status) << outcome.report;
      if (attempt.status == 200) {
        // A status of 200 alone could come from the proxy; the echoed body shows that the origin
        // answered. Through CONNECT the origin sees an ordinary GET.
        EXPECT_EQ(outcome.body, r == route::post ? "POST ping" : "GET ") << outcome.report;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(configs, proxy_curl_test, testing::ValuesIn(curl_cases),
                         [](const testing::TestParamInfo<curl_case>& info) {
                           // Names each instance after its row instead of a number, so that a test
                           // filter can pick a single configuration.
                           return info.param.name;
                         });

// What the proxy answers a CONNECT without credentials; the header of the
// fixture documents it for the tests of the proxy authenticator.
struct challenge_case {
  const char* name;
  proxy_config config;
  const char* status_line;
  std::vector<const char*> challenges;  // regular expressions, in order
  // Not looked at when challenges is empty, because the test returns once the tunnel is open.
  bool keeps_connection;
};

// A pattern because the nonce differs from one 407 to the next, so only its form can be checked.
const char* const digest_challenge =
    R"(Digest realm="qortest", nonce="[0-9a-f]{32}", qop="auth", stale=false)";

// squid_several and squid_several_other_order offer the same schemes in opposite order, which
// shows that the lines follow the configuration and not an order of squid's own.
const challenge_case challenge_cases[] = {
    {"squid_basic",
     {proxy_program::squid, {S::basic}},
     "HTTP/1.1 407 Proxy Authentication Required",
     {R"(Basic realm="qortest")"},
     true},
    {"squid_digest",
     {proxy_program::squid, {S::digest}},
     "HTTP/1.1 407 Proxy Authentication Required",
     {digest_challenge},
     true},
    {"squid_ntlm",
     {proxy_program::squid, {S::ntlm}},
     "HTTP/1.1 407 Proxy Authentication Required",
     {"NTLM"},
     true},
    {"squid_several",
     squid_several,
     "HTTP/1.1 407 Proxy Authentication Required",
     {digest_challenge, R"(Basic realm="qortest")", "NTLM"},
     true},
    {"squid_several_other_order",
     {proxy_program::squid, {S::ntlm, S::basic, S::digest}},
     "HTTP/1.1 407 Proxy Authentication Required",
     {"NTLM", R"(Basic realm="qortest")", digest_challenge},
     true},
    {"squid_open", {proxy_program::squid, {}}, "HTTP/1.1 200 Connection established", {}, true},
    {"tinyproxy_basic",
     {proxy_program::tinyproxy, {S::basic}},
     "HTTP/1.0 407 Proxy Authentication Required",
     {R"(Basic realm="Tinyproxy")"},
     false},
};

// extra_fields must consist of complete lines, each with its own line break, because the blank
// line that ends the head follows directly.
std::string connect_request(int port, const std::string& extra_fields = "") {
  return "CONNECT 127.0.0.1:" + std::to_string(port) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_fields + "\r\n";
}

void PrintTo(const challenge_case& c, std::ostream* out) { *out << c.name; }

class proxy_challenge_test : public testing::TestWithParam<challenge_case> {};

TEST_P(proxy_challenge_test, answer_to_connect_without_credentials) {
  const challenge_case& c = GetParam();
  origin_server origin;
  proxy_server proxy(c.config);
  http_client client(proxy.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(connect_request(origin.port())));
  const std::string head = client.read_response();
  ASSERT_EQ(status_line(head), c.status_line) << head;

  const std::vector<std::string> offered = field_values(head, "Proxy-Authenticate");
  // Must stop the test on a mismatch, since the loop uses the indexes of offered for c.challenges
  // as well.
  ASSERT_EQ(offered.size(), c.challenges.size()) << head;
  for (std::size_t i = 0; i < offered.size(); ++i)
    EXPECT_TRUE(std::regex_match(offered[i], std::regex(c.challenges[i]))) << offered[i];
  if (c.challenges.empty()) return;  // the tunnel is open now

  // Comparing the whole list also requires that the field appears exactly once.
  EXPECT_EQ(field_values(head, "Connection"),
            std::vector<std::string>{c.keeps_connection ? "keep-alive" : "close"});
  // Sending the request again shows that the connection really lives on, not just that the field
  // says so. This works because read_response has already removed the HTML body of the first
  // answer.
  if (c.keeps_connection) {
    ASSERT_TRUE(client.send(connect_request(origin.port())));
    EXPECT_EQ(status_line(client.read_response()), c.status_line)
        << "second request on the same connection";
  } else {
    EXPECT_TRUE(client.closed_by_peer());
  }
}

INSTANTIATE_TEST_SUITE_P(configs, proxy_challenge_test, testing::ValuesIn(challenge_cases),
                         [](const testing::TestParamInfo<challenge_case>& info) {
                           return info.param.name;
                         });

// squid's NTLM answers the NEGOTIATE message on the same connection with a
// CHALLENGE message.
TEST(proxy_server_test, squid_ntlm_answers_negotiate_with_challenge_on_same_connection) {
  origin_server origin;
  proxy_server proxy({proxy_program::squid, {S::ntlm}});
  http_client client(proxy.port());
  ASSERT_TRUE(client.connected());
  // The first request carries no credentials; the NEGOTIATE then follows on the same client, so
  // the 407 before it must have left the connection usable.
  ASSERT_TRUE(client.send(connect_request(origin.port())));
  ASSERT_EQ(status_line(client.read_response()), "HTTP/1.1 407 Proxy Authentication Required");

  // NEGOTIATE: signature, type 1, flags UNICODE|OEM|REQUEST_TARGET|NTLM|ALWAYS_SIGN|NTLM2|128|56,
  // empty domain and workstation.
  const std::string negotiate("NTLMSSP\0\1\0\0\0\x07\x82\x08\xa2\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                              32);
  ASSERT_TRUE(client.send(
      connect_request(origin.port(), "Proxy-Authorization: NTLM " + base64(negotiate) + "\r\n")));
  const std::string head = client.read_response();
  ASSERT_EQ(status_line(head), "HTTP/1.1 407 Proxy Authentication Required") << head;
  EXPECT_EQ(field_values(head, "Connection"), std::vector<std::string>{"keep-alive"});
  const std::vector<std::string> offered = field_values(head, "Proxy-Authenticate");
  ASSERT_EQ(offered.size(), 1u) << head;
  ASSERT_EQ(offered[0].rfind("NTLM ", 0), 0u) << offered[0];
  // Skips the five characters of "NTLM ", which the check above has found at the start.
  std::string challenge = offered[0].substr(5);
  // A challenge that does not fit makes the decoder return an error, which fails the assertion
  // below instead of writing past the array.
  unsigned char decoded[512];
  std::size_t length = 0;
  ASSERT_EQ(mbedtls_base64_decode(decoded, sizeof decoded, &length,
                                  reinterpret_cast<const unsigned char*>(challenge.data()),
                                  challenge.size()),
            0);
  // The next check reads 12 bytes: 8 of signature with its closing zero and 4 of message type,
  // lowest byte first, where 2 is CHALLENGE. Fewer decoded bytes would leave it reading
  // uninitialized ones.
  ASSERT_GE(length, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded), 12),
            std::string("NTLMSSP\0\2\0\0\0", 12));
}

// A wrong password: squid asks again on the same connection, where the
// right one is then accepted; tinyproxy answers 401 and closes.
struct wrong_password_case {
  const char* name;
  proxy_program program;
  const char* status_line;
  // Chooses how the test goes on: with the right password on the same connection, or with the
  // check that the proxy closes it.
  bool keeps_connection;
};

const wrong_password_case wrong_password_cases[] = {
    {"squid", proxy_program::squid, "HTTP/1.1 407 Proxy Authentication Required", true},
    {"tinyproxy", proxy_program::tinyproxy, "HTTP/1.0 401 Unauthorized", false},
};

void PrintTo(const wrong_password_case& c, std::ostream* out) { *out << c.name; }

class proxy_wrong_password_test : public testing::TestWithParam<wrong_password_case> {};

TEST_P(proxy_wrong_password_test, basic_with_wrong_password_is_refused) {
  const wrong_password_case& c = GetParam();
  origin_server origin;
  proxy_server proxy({c.program, {S::basic}});
  auto basic_field = [&](const std::string& password) {
    return "Proxy-Authorization: Basic " + base64(proxy.user() + ":" + password) + "\r\n";
  };
  http_client client(proxy.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(connect_request(origin.port(), basic_field("wrong"))));
  ASSERT_EQ(status_line(client.read_response()), c.status_line);
  if (!c.keeps_connection) {
    EXPECT_TRUE(client.closed_by_peer());
    return;
  }
  ASSERT_TRUE(client.send(connect_request(origin.port(), basic_field(proxy.password()))));
  EXPECT_EQ(status_line(client.read_response()), "HTTP/1.1 200 Connection established");
  // Travels through the tunnel to the origin, so it is written as for a direct connection, without
  // the proxy's fields.
  ASSERT_TRUE(client.send("GET /tunnelled HTTP/1.0\r\n\r\n"));
  // false because this answers a GET: its 200 has a body to read, while the default would take a
  // 2xx for the start of a tunnel. The expected status line is the origin's own, which differs
  // from the proxy's answer to CONNECT.
  const std::string head = client.read_response(false);
  EXPECT_EQ(status_line(head), "HTTP/1.0 200 OK");
}

INSTANTIATE_TEST_SUITE_P(programs, proxy_wrong_password_test,
                         testing::ValuesIn(wrong_password_cases),
                         [](const testing::TestParamInfo<wrong_password_case>& info) {
                           return info.param.name;
                         });

// Nothing but 127.0.0.1 is reached; squid refuses before asking for
// credentials. 127.0.0.2 is a loopback address too, so nothing leaves the
// machine even if the refusal failed.
struct destination_case {
  const char* name;
  proxy_config config;
};

void PrintTo(const destination_case& c, std::ostream* out) { *out << c.name; }

// The requests carry no credentials, so squid_basic passes only if squid checks the destination
// first. tinyproxy with Basic would answer them with 407, not 403.
const destination_case destination_cases[] = {
    {"squid_open", {proxy_program::squid, {}}},
    {"squid_basic", {proxy_program::squid, {S::basic}}},
    {"tinyproxy_open", {proxy_program::tinyproxy, {}}},
};

class proxy_destination_test : public testing::TestWithParam<destination_case> {};

TEST_P(proxy_destination_test, other_destinations_are_refused) {
  proxy_server proxy(GetParam().config);
  for (const std::string request :
       {"CONNECT 127.0.0.2:9 HTTP/1.1\r\nHost: 127.0.0.2:9\r\n\r\n",
        "GET http://127.0.0.2:9/ HTTP/1.1\r\nHost: 127.0.0.2:9\r\n\r\n"}) {
    // A new connection for each request, since the proxy may close the one it has refused a
    // request on.
    http_client client(proxy.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request));
    const std::string head = client.read_response(request.rfind("CONNECT", 0) == 0);
    // Accepts both versions because squid answers with HTTP/1.1 and tinyproxy with HTTP/1.0. The
    // empty head of a missing answer does not match either.
    EXPECT_TRUE(std::regex_match(status_line(head), std::regex(R"(HTTP/1\.[01] 403 .*)")))
        << request << head;
  }
}

INSTANTIATE_TEST_SUITE_P(configs, proxy_destination_test, testing::ValuesIn(destination_cases),
                         [](const testing::TestParamInfo<destination_case>& info) {
                           return info.param.name;
                         });

// The destructor stops the proxy and removes its folder; several proxies
// run side by side on ports of their own.
TEST(proxy_server_test, destructor_stops_proxy_and_removes_folder) {
  // Copies that outlive the inner block, because the checks after it need the folders and ports of
  // proxies that are gone by then.
  std::string folders[2];
  int ports[2];
  {
    proxy_server squid({proxy_program::squid, {S::digest}});
    proxy_server tinyproxy({proxy_program::tinyproxy, {S::basic}});
    folders[0] = squid.folder();
    folders[1] = tinyproxy.folder();
    ports[0] = squid.port();
    ports[1] = tinyproxy.port();
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_EQ(squid.host(), "127.0.0.1");
    EXPECT_EQ(squid.address(), "127.0.0.1:" + std::to_string(ports[0]));
    EXPECT_TRUE(std::filesystem::exists(folders[0] + "/squid.conf"));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(std::filesystem::exists(folders[i])) << folders[i];
    // With no listener left, a connect on the loopback address is refused at once, so this does
    // not have to wait.
    EXPECT_FALSE(http_client(ports[i]).connected()) << "port " << ports[i] << " still accepts";
  }
}

TEST(proxy_server_test, tinyproxy_refuses_schemes_other_than_basic) {
  EXPECT_THROW(proxy_server({proxy_program::tinyproxy, {S::digest}}), vopa::exception);
  // One scheme that tinyproxy lacks is enough for the refusal, even next to Basic, which it has.
  EXPECT_THROW(proxy_server({proxy_program::tinyproxy, {S::basic, S::ntlm}}), vopa::exception);
}

}  // namespace
}  // namespace qor_test
