#pragma once

// A private desktop session for the keychain tests: a D-Bus session bus of
// its own and, on demand, gnome-keyring's Secret Service on it with an
// unlocked login keyring, all with HOME and the XDG folders in a temporary
// folder. While it lives, this process's DBUS_SESSION_BUS_ADDRESS, HOME and
// XDG_* point into it, so libsecret and the secret-tool program both talk to
// this bus and never to the user's own keyring.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keyring_test {

// What a program that ran to its end said.
struct program_result {
  int exit_code = -1;  // -1 when it did not exit normally within its limit
  std::string output;  // standard output
};

// A program started from an argument vector (no shell, found on PATH) with
// this process's environment, standard input from a pipe that gets `input`
// and is then closed, standard output into a pipe, standard error into
// error_path (or /dev/null when empty).
class program {
 public:
  program(const std::vector<std::string>& argv, const std::string& input,
          const std::string& error_path = "") {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    // Everything the child needs is made before fork: it may only make
    // async-signal-safe calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* errors = error_path.empty() ? "/dev/null" : error_path.c_str();
    m_pid = ::fork();
    if (m_pid == 0) {
      // Ends with the test even when the test dies; its own process group,
      // so that stop() also ends what it started.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setpgid(0, 0);
      const int error_fd = ::open(errors, O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || error_fd < 0 || ::dup2(error_fd, 2) < 0)
        ::_exit(126);
      // The runtime of a test program blocks and handles signals for its
      // own threads; the program gets the defaults.
      for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_output = out[0];
    if (m_pid < 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
    } else if (!input.empty() && ::write(in[1], input.data(), input.size()) !=
                                     static_cast<ssize_t>(input.size())) {
      ADD_FAILURE() << "cannot feed " << argv[0];
    }
    ::close(in[1]);
  }
  ~program() {
    stop();
    if (m_output >= 0) ::close(m_output);
  }
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // The next line of output, without its '\n'; none at the end of the
  // output or when no whole line came within limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t end = m_buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      if (!read_more(deadline)) return std::nullopt;
    }
  }

  // Reads the output to its end and waits for the exit, both within limit;
  // a program still running then is stopped.
  program_result finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_more(deadline)) {
    }
    program_result result;
    result.output = std::move(m_buffer);
    m_buffer.clear();
    while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_pid = -1;
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return result;
  }

  // SIGTERM to its group, a second to end, then SIGKILL; reaps it.
  void stop() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-m_pid, SIGKILL);  // helpers it left behind
    m_pid = -1;
  }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    if (m_output < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{m_output, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(m_output, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(m_output);
      m_output = -1;
      return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_output = -1;
  std::string m_buffer;
};

// Runs a program to its end, feeding it input.
inline program_result run(const std::vector<std::string>& argv, const std::string& input = "") {
  return program(argv, input).finish(std::chrono::seconds(10));
}

class keyring_session {
 public:
  // Makes the folders, points the environment at them and starts the bus.
  // The bus starts the services of the system's session bus on demand; with
  // own_services it starts only those of the service files in the session's
  // folder "services" (see add_service) instead.
  explicit keyring_session(bool own_services = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / "keyring_session.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    m_root = pattern;
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                           {"XDG_RUNTIME_DIR", "run"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_CACHE_HOME", "cache"}};
    for (const auto& [variable, folder] : folders) {
      const std::string path = m_root + "/" + folder;
      ::mkdir(path.c_str(), 0700);
      ::setenv(variable, path.c_str(), 1);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("SECRET_SERVICE_BUS_NAME");

    std::vector<std::string> bus{"dbus-daemon", "--nofork", "--nosyslog",
                                 "--address=unix:path=" + m_root + "/run/bus", "--print-address=1"};
    bus.push_back(own_services ? "--config-file=" + write_bus_config() : "--session");
    m_bus = std::make_unique<program>(bus, "", bus_log_path());
    const std::optional<std::string> address = m_bus->read_line(std::chrono::seconds(10));
    if (!address || address->empty()) {
      ADD_FAILURE() << "dbus-daemon gave no address: " << bus_log();
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  }

  ~keyring_session() {
    m_keyring.reset();
    m_bus.reset();
    for (const auto& [name, value] : m_saved) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    std::error_code ignored;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
  }
  keyring_session(const keyring_session&) = delete;
  keyring_session& operator=(const keyring_session&) = delete;

  // Starts gnome-keyring's Secret Service, its login keyring created or
  // unlocked with the empty password, and waits until it owns its bus name.
  bool start_keyring() {
    m_keyring = std::make_unique<program>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        "\n", m_root + "/keyring.log");
    return wait_for_name("org.freedesktop.secrets");
  }

  // Locks the default collection, as a screen lock or the user would.
  bool lock_default_collection() {
    return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                "array:objpath:/org/freedesktop/secrets/aliases/default"})
               .exit_code == 0;
  }

  // Waits up to ten seconds for a program on the bus to own the name.
  bool wait_for_name(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const program_result owner =
          run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
      if (owner.output.find("boolean true") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << name << " never appeared on the bus: " << bus_log();
    return false;
  }

  // What the bus daemon logged, e.g. the services it started on demand.
  std::string bus_log() const {
    std::ifstream in(bus_log_path());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const std::string& root() const { return m_root; }

  // A service file for a bus made with own_services: the bus runs command
  // when a call for name comes.
  void add_service(const std::string& name, const std::string& command) {
    std::ofstream(m_root + "/services/" + name + ".service")
        << "[D-BUS Service]\nName=" << name << "\nExec=" << command << "\n";
  }

 private:
  // A session bus configuration whose only service folder is our own.
  std::string write_bus_config() {
    const std::string services = m_root + "/services";
    ::mkdir(services.c_str(), 0700);
    const std::string path = m_root + "/bus.conf";
    std::ofstream(path)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:tmpdir=/tmp</listen>\n"
           "  <servicedir>" << services << "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    return path;
  }

  std::string bus_log_path() const { return m_root + "/bus.log"; }

  static constexpr const char* kVariables[] = {
      "HOME",           "XDG_RUNTIME_DIR",          "XDG_DATA_HOME",          "XDG_CONFIG_HOME",
      "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "SECRET_SERVICE_BUS_NAME"};
  std::string m_root;
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
  std::unique_ptr<program> m_bus;
  std::unique_ptr<program> m_keyring;
};

}  // namespace keyring_test
