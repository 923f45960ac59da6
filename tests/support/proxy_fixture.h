#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qor_test {

class child_process;

// The web proxy programs of this machine that a test can start.
enum class proxy_program {
  squid,      // /usr/sbin/squid (squid 5)
  tinyproxy,  // /usr/bin/tinyproxy (1.11); open or Basic only
};

// An authentication scheme that a proxy asks for.
enum class proxy_scheme { basic, digest, ntlm };

struct proxy_config {
  proxy_program program = proxy_program::squid;
  // The schemes the proxy offers, in the order of its "Proxy-Authenticate"
  // lines; empty for a proxy that asks for none. tinyproxy takes only
  // {} or {basic}; the constructor throws for anything else.
  std::vector<proxy_scheme> schemes;
};

// A real web proxy on 127.0.0.1 for the life of the object.
//
//   qor_test::proxy_server proxy({qor_test::proxy_program::squid,
//                                 {qor_test::proxy_scheme::digest}});
//   connect to proxy.host():proxy.port(), user proxy.user(), password
//   proxy.password()
//
// The constructor makes a fresh temporary folder for the proxy's
// configuration, password files and logs, takes a free loopback port (held
// bound until the proxy listens on it, so parallel test processes never get
// the same one), starts the proxy in the foreground as a child process and
// returns once the port accepts connections. It throws vopa::exception when
// the proxy cannot be started or does not listen within ten seconds; the
// message holds the end of the proxy's log. The destructor stops the proxy
// (SIGTERM, SIGKILL after three seconds; squid needs about two seconds to
// shut down cleanly), ends any helper it left behind and removes the folder.
//
// What the proxy allows: CONNECT to any port of 127.0.0.1, and plain proxied
// requests (GET, POST, ...) to any port of 127.0.0.1, from 127.0.0.1 only.
// Every other destination is refused with 403 without being contacted
// (squid before asking for credentials, tinyproxy after). Nothing is cached.
//
// Credentials: user() with password() is accepted by Basic and Digest; any
// other password is refused. squid's NTLM (ntlm_fake_auth) accepts any user,
// domain and password.
//
// What squid answers a request that lacks valid credentials (seen with
// squid 5.7 and curl; the same for CONNECT and plain requests):
// - "HTTP/1.1 407 Proxy Authentication Required" with an HTML body announced
//   by "Content-Length" (about 3 KB) and "Connection: keep-alive": the
//   connection stays open for the next request, also after wrong
//   credentials. (To an HTTP/1.0 request it answers "Connection: close"
//   and closes.)
// - one "Proxy-Authenticate" line per configured scheme, in the configured
//   order:
//     Basic realm="qortest"
//     Digest realm="qortest", nonce="<32 hex digits>", qop="auth", stale=false
//     NTLM
//   (Digest: no "algorithm" and no "opaque"; a fresh nonce on every 407.)
// - NTLM: a request with the NEGOTIATE message is answered on the same
//   connection by a 407 with "Proxy-Authenticate: NTLM <base64 CHALLENGE>"
//   and "Connection: keep-alive"; the AUTHENTICATE must follow on that
//   connection.
// - a proxy without schemes answers CONNECT with
//   "HTTP/1.1 200 Connection established" and no body.
//
// What tinyproxy answers:
// - without credentials: "HTTP/1.0 407 Proxy Authentication Required",
//   "Proxy-Authenticate: Basic realm="Tinyproxy"", "Connection: close", an
//   HTML body without "Content-Length", then it closes the connection;
// - with wrong credentials: "HTTP/1.0 401 Unauthorized" with
//   "WWW-Authenticate: Basic realm="Tinyproxy"" (not 407), then it closes;
// - CONNECT accepted: "HTTP/1.0 200 Connection established".
class proxy_server {
 public:
  explicit proxy_server(proxy_config config = {});
  ~proxy_server();
  proxy_server(const proxy_server&) = delete;
  proxy_server& operator=(const proxy_server&) = delete;

  // "127.0.0.1".
  const std::string& host() const;
  int port() const { return m_port; }
  // host() + ":" + port(), the form of a proxy option.
  std::string address() const;

  // The credentials that Basic and Digest accept ("qortest" and
  // "Qor-secret-7"); fixed, so that tests can build wrong ones from them.
  const std::string& user() const;
  const std::string& password() const;

  // The schemes offered, in the order of the "Proxy-Authenticate" lines.
  const std::vector<proxy_scheme>& schemes() const { return m_config.schemes; }

  // The temporary folder of this proxy (configuration, logs); gone once the
  // object is.
  const std::string& folder() const { return m_folder; }
  // The last lines of the proxy's own log, for failure messages.
  std::string log_tail() const;

 private:
  void write_files();
  // false when the proxy ended before listening
  bool start(int port);
  std::string failure_details() const;
  void shut_down();

  proxy_config m_config;
  std::string m_folder;
  std::string m_service;  // squid's service name, which names its shared memory
  int m_port = 0;
  int m_console_fd = -1;  // the child's standard output and error
  std::unique_ptr<child_process> m_child;
};

}  // namespace qor_test
