/*
 * Runs a real squid or tinyproxy on a loopback port for the life of a proxy_server object. The
 * constructor makes a folder, writes the files that do not depend on the port, then reserves a
 * port and calls start, which writes the configuration, launches the program and polls until it
 * accepts connections. Configuration, logs and console output share that folder, which is also
 * where error messages get their details. shut_down undoes all of it, both from the destructor and
 * when the constructor fails.
 */
#include "support/proxy_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/exception.h"
#include "support/child_process.h"

namespace qor_test {
namespace {

using namespace std::chrono_literals;

const std::string loopback = "127.0.0.1";
// The same user and password go into squid's password files and tinyproxy's configuration, and are
// what user() and password() return, so they must stay in step. tinyproxy's line separates them
// with a space, so neither may contain one.
const std::string test_user = "qortest";
const std::string test_password = "Qor-secret-7";
const std::string squid_realm = "qortest";

constexpr auto listen_limit = 10s;
constexpr auto stop_grace = 3s;
// A start is tried again on a new port when the proxy ends before listening:
// a program that binds a fixed port with SO_REUSEADDR may have taken it.
constexpr int start_attempts = 3;

vopa::exception failure(const std::string& text) {
  vopa::exception e = vopa::exception::function("proxy_server");
  e.stream() << ": " << text;
  return e;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // A failed open or write leaves the stream in a failed state, so this one check after the flush
  // catches both.
  if (!file.flush()) throw failure("cannot write " + path);
}

// The last lines of a file; empty when it cannot be read.
std::string file_tail(const std::string& path, std::size_t count = 20) {
  std::ifstream file(path);
  std::deque<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
    if (lines.size() > count) lines.pop_front();
  }
  std::string tail;
  for (const std::string& line : lines) tail += line + "\n";
  return tail;
}

// A loopback port held bound, not listening, with SO_REUSEADDR: the kernel
// gives it to no other bind to port 0 nor to an outgoing connection, yet
// the proxy (which sets SO_REUSEADDR on its listening socket too) can bind
// it.
class port_reservation {
 public:
  port_reservation() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) throw vopa::exception::system_error("proxy_server", "socket");
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // The exception is made before close, which could change errno. The close is needed because
      // the destructor does not run when the constructor throws.
      vopa::exception e = vopa::exception::system_error("proxy_server", "bind");
      ::close(m_fd);
      throw e;
    }
    m_port = ntohs(address.sin_port);
  }
  ~port_reservation() { ::close(m_fd); }
  port_reservation(const port_reservation&) = delete;
  port_reservation& operator=(const port_reservation&) = delete;

  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Tries one connection and drops it. A port that is merely reserved refuses it, since nothing
// listens there yet, so success means that a listener is up.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// squid names its shared memory segments after its service name, so every
// instance needs one of its own; it must be alphanumeric.
std::string unique_service_name() {
  // The process id separates test processes running at once, the counter the instances within one:
  // process 1200 gets qortest1200n1, then qortest1200n2.
  static std::atomic<int> counter{0};
  return "qortest" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
}

// The "$apr1$" hash of a password, as basic_ncsa_auth reads it.
std::string apr1_hash(const std::string& password) {
  const program_result made = run_program({"/usr/bin/openssl", "passwd", "-apr1", password}, 10s);
  std::string hash = made.output.substr(0, made.output.find('\n'));
  // The prefix is checked as well as the exit code, so that no other text ends up in the password
  // file as a hash.
  if (made.exit_code != 0 || hash.rfind("$apr1$", 0) != 0)
    throw failure("openssl passwd failed: " + made.errors);
  return hash;
}

struct system_user {
  std::string name;
  uid_t uid;
  gid_t gid;
};

// The user that squid switches to when started as root: it must own the
// folder to write its logs there.
std::optional<system_user> squid_user_when_root() {
  // No value means that squid keeps the current user, and squid_conf then writes no
  // cache_effective_user line.
  if (::geteuid() != 0) return std::nullopt;
  for (const char* name : {"proxy", "nobody"})
    if (const passwd* user = ::getpwnam(name)) return system_user{name, user->pw_uid, user->pw_gid};
  throw failure("running as root, but neither user 'proxy' nor 'nobody' exists for squid");
}

std::string make_folder() {
  // As root the folder must be reachable by squid's unprivileged user, so
  // TMPDIR (which may lie in a private home folder) is not used then.
  const char* base = ::geteuid() == 0 ? nullptr : std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place and makes the folder with
  // mode 0700, so only its owner can enter.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qor_proxy_XXXXXX";
  if (!::mkdtemp(pattern.data())) throw vopa::exception::system_error("proxy_server", "mkdtemp");
  return pattern;
}

void give_folder_to(const std::string& folder, const system_user& user) {
  auto hand_over = [&](const std::filesystem::path& path) {
    if (::chown(path.c_str(), user.uid, user.gid) != 0)
      throw vopa::exception::system_error("proxy_server", "chown");
  };
  hand_over(folder);
  // Goes one level deep only, so files must lie directly in the folder to be handed over.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) hand_over(entry.path());
}

std::string squid_conf(const std::string& folder, int port,
                       const std::vector<proxy_scheme>& schemes,
                       const std::optional<system_user>& run_as) {
  std::ostringstream conf;
  conf << "http_port " << loopback << ":" << port << "\n"
       << "pid_filename " << folder << "/squid.pid\n"
       << "cache_log " << folder << "/cache.log\n"
       << "access_log stdio:" << folder << "/access.log\n"
       << "coredump_dir " << folder << "\n"
       << "cache_store_log none\n"
       << "netdb_filename none\n"
       << "cache deny all\n"
       << "cache_mem 8 MB\n"
       << "workers 1\n"
       << "visible_hostname localhost\n"
       // Requests go to IP literals only; should a name ever be looked up,
       // the question stays on this machine.
       << "dns_nameservers 127.0.0.1\n"
       << "pinger_enable off\n"
       << "icp_port 0\n"
       << "htcp_port 0\n"
       << "shutdown_lifetime 0 seconds\n";
  if (run_as) conf << "cache_effective_user " << run_as->name << "\n";
  for (proxy_scheme scheme : schemes) {
    switch (scheme) {
      case proxy_scheme::basic:
        conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << folder
             << "/basic.passwd\n"
             << "auth_param basic realm " << squid_realm << "\n";
        break;
      case proxy_scheme::digest:
        conf << "auth_param digest program /usr/lib/squid/digest_file_auth " << folder
             << "/digest.passwd\n"
             << "auth_param digest realm " << squid_realm << "\n";
        break;
      case proxy_scheme::ntlm:
        conf << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n";
        break;
    }
  }
  // squid applies the first http_access line that matches, so the two deny lines must come before
  // any allow: they confine the proxy to loopback clients and destinations even when it asks for
  // no login.
  conf << "acl from_loopback src " << loopback << "\n"
       << "acl to_loopback dst " << loopback << "\n"
       << "http_access deny !from_loopback\n"
       << "http_access deny !to_loopback\n";
  // Without schemes there is no auth_param line, so proxy_auth could not be used; what passed the
  // deny lines is simply allowed.
  if (schemes.empty()) {
    conf << "http_access allow all\n";
  } else {
    conf << "acl authenticated proxy_auth REQUIRED\n"
         << "http_access allow authenticated\n"
         << "http_access deny all\n";
  }
  return conf.str();
}

std::string tinyproxy_conf(const std::string& folder, int port, bool basic) {
  std::ostringstream conf;
  conf << "Port " << port << "\n"
       << "Listen " << loopback << "\n"
       << "Allow " << loopback << "\n"
       << "Timeout 30\n"
       << "MaxClients 64\n"
       << "LogLevel Info\n"
       << "LogFile \"" << folder << "/tinyproxy.log\"\n"
       << "PidFile \"" << folder << "/tinyproxy.pid\"\n";
  // Only 127.0.0.1 may be reached; without a ConnectPort line CONNECT may
  // go to every port.
  conf << "Filter \"" << folder << "/destinations\"\n"
       << "FilterType fnmatch\n"
       << "FilterDefaultDeny Yes\n";
  if (basic) conf << "BasicAuth " << test_user << " " << test_password << "\n";
  return conf.str();
}

}  // namespace

proxy_server::proxy_server(proxy_config config) : m_config(std::move(config)) {
  // Checked before anything is created, so this throw leaves nothing to clean up.
  if (m_config.program == proxy_program::tinyproxy && !m_config.schemes.empty() &&
      m_config.schemes != std::vector<proxy_scheme>{proxy_scheme::basic})
    throw failure("tinyproxy offers no authentication or Basic only");
  if (m_config.program == proxy_program::squid) m_service = unique_service_name();
  m_folder = make_folder();
  try {
    write_files();
    for (int attempt = 1; attempt <= start_attempts; ++attempt) {
      // The reservation lasts through start, so the port stays taken until the proxy has bound it;
      // it is released on return or before the next attempt picks another port.
      port_reservation reserved;
      if (start(reserved.port())) return;
    }
    throw failure("the proxy ended before listening, " + std::to_string(start_attempts) + " times" +
                  failure_details());
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the folder, the child
    // and the shared memory are cleared here.
    shut_down();
    throw;
  }
}

proxy_server::~proxy_server() { shut_down(); }

const std::string& proxy_server::host() const { return loopback; }

std::string proxy_server::address() const { return loopback + ":" + std::to_string(m_port); }

const std::string& proxy_server::user() const { return test_user; }

const std::string& proxy_server::password() const { return test_password; }

std::string proxy_server::log_tail() const {
  return file_tail(m_folder +
                   (m_config.program == proxy_program::squid ? "/cache.log" : "/tinyproxy.log"));
}

// Runs once, before the attempts, because none of these files names the port. NTLM needs no file
// here.
void proxy_server::write_files() {
  if (m_config.program == proxy_program::tinyproxy) {
    write_file(m_folder + "/destinations", loopback + "\n");
    return;
  }
  for (proxy_scheme scheme : m_config.schemes) {
    if (scheme == proxy_scheme::basic)
      write_file(m_folder + "/basic.passwd", test_user + ":" + apr1_hash(test_password) + "\n");
    if (scheme == proxy_scheme::digest)
      write_file(m_folder + "/digest.passwd", test_user + ":" + test_password + "\n");
  }
}

// Returns true once the proxy listens and false when it ended first, which makes the constructor
// try another port. Other failures throw and end the attempts.
bool proxy_server::start(int port) {
  const bool squid = m_config.program == proxy_program::squid;
  std::vector<std::string> argv;
  if (squid) {
    const std::optional<system_user> run_as = squid_user_when_root();
    write_file(m_folder + "/squid.conf", squid_conf(m_folder, port, m_config.schemes, run_as));
    // Comes after the configuration is written, so that squid.conf changes owner too. It runs on
    // each attempt and so also covers files left by the one before.
    if (run_as) give_folder_to(m_folder, *run_as);
    argv = {"/usr/sbin/squid", "-N", "-n", m_service, "-f", m_folder + "/squid.conf"};
  } else {
    const bool basic = !m_config.schemes.empty();
    write_file(m_folder + "/tinyproxy.conf", tinyproxy_conf(m_folder, port, basic));
    argv = {"/usr/bin/tinyproxy", "-d", "-c", m_folder + "/tinyproxy.conf"};
  }

  // A retry still holds the descriptor of the previous attempt. O_TRUNC then drops that attempt's
  // output, so failure_details shows the console text of the latest one.
  if (m_console_fd >= 0) ::close(m_console_fd);
  m_console_fd = ::open((m_folder + "/console.log").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (m_console_fd < 0) throw vopa::exception::system_error("proxy_server", "open");
  m_child = std::make_unique<child_process>(argv, m_console_fd, m_console_fd, m_folder);

  const auto end = std::chrono::steady_clock::now() + listen_limit;
  while (!accepts_connections(port)) {
    // Checked after a refused connection only, so a proxy that ends early is noticed within about
    // 5 ms rather than after the full limit.
    if (!m_child->running()) {
      m_child->stop(0ms);
      return false;
    }
    // A proxy that runs but does not listen in time is not retried: a new port would not help, and
    // each further attempt could cost another ten seconds.
    if (std::chrono::steady_clock::now() >= end)
      throw failure(argv[0] + " did not listen on port " + std::to_string(port) + " within " +
                    std::to_string(listen_limit.count()) + " s" + failure_details());
    std::this_thread::sleep_for(5ms);
  }
  // Set on success only, so address() names a port on which a connection has been accepted.
  m_port = port;
  return true;
}

std::string proxy_server::failure_details() const {
  std::string details;
  // There is no child yet when the failure comes before the first launch.
  if (m_child) details += " (" + m_child->describe_end() + ")";
  details += "\n--- end of the proxy's log:\n" + log_tail();
  details += "--- end of its console output:\n" + file_tail(m_folder + "/console.log");
  return details;
}

// Also runs on a half-built object, so each step copes with a resource that was never made. The
// child is stopped first, because a running proxy could still write into the folder while it is
// being removed.
void proxy_server::shut_down() {
  if (m_child) m_child->stop(stop_grace);
  m_child.reset();
  if (m_console_fd >= 0) ::close(m_console_fd);
  m_console_fd = -1;
  std::error_code ignored;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  // A squid that was killed or ended on a fatal error leaves its shared
  // memory segments behind.
  if (m_service.empty()) return;
  // The dash ends the service name in the comparison: without it, qortest1200n1 would also match
  // the segments of qortest1200n10, which may still be running.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
    if (entry.path().filename().string().rfind(m_service + "-", 0) == 0)
      std::filesystem::remove(entry.path(), ignored);
}

}  // namespace qor_test
