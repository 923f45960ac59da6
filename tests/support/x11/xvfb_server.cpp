/*
 * Starts Xvfb with a fresh random cookie, learns from a pipe which display it took, and then
 * rewrites the authority file for that display. Clients reach the server in three ways: as child
 * programs with their own environment, through an xcb connection that uses the cookie held in
 * memory, or through this process's environment once it has been redirected. The last way changes
 * state of the whole process, which the destructor puts back after stopping the server.
 */
#include "support/x11/xvfb_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "base/exception.h"
#include "support/test_files.h"

namespace qor_test {
namespace {

const char* const kCookieName = "MIT-MAGIC-COOKIE-1";

// Two digits a byte, high half first, so 0x0f gives "0f". The loop variable is unsigned because a
// negative char would index before the table.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

vopa::exception failure(const std::string& what) {
  vopa::exception e = vopa::exception::function("xvfb_server");
  e.stream() << " " << what;
  return e;
}

// Works on the given file alone through -f, so the user's own authority file is not touched. A run
// that times out counts as a failure too.
void xauth(const std::string& file, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/xauth", "-q", "-f", file};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const program_result r = run_program(argv, std::chrono::seconds(10));
  if (!r.finished || r.exit_code != 0) throw failure("xauth failed: " + r.errors);
}

// Reads the display number Xvfb writes once it accepts clients; -1 when
// it ended or said nothing in time.
int read_display_number(int fd, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so output that trickles in does not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  // Only the newline shows that the number is complete: "5" may be the first piece of "57\n".
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check of the time left ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[32];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return -1;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  try {
    // stoi stops at the newline, so "57\n" gives 57; text without a number throws and becomes -1.
    return std::stoi(text);
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

xvfb_server::xvfb_server(const xvfb_options& options) : m_folder(std::make_unique<temp_folder>()) {
  if (m_folder->path().empty()) throw failure("no temporary folder");
  m_auth_file = m_folder->file("Xauthority");
  // 16 random bytes, handed to xauth as 32 hex digits.
  m_cookie.resize(16);
  if (::getrandom(m_cookie.data(), m_cookie.size(), 0) != static_cast<ssize_t>(m_cookie.size()))
    throw failure("no random cookie");
  // The server takes every cookie of the file whatever display it names;
  // the client's entry for the real display follows once it is known.
  xauth(m_auth_file, {"add", ":0", ".", hex(m_cookie)});

  const std::string log = m_folder->file("xvfb.log");
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int ready[2];
  if (log_fd < 0 || ::pipe2(ready, O_CLOEXEC) != 0) throw failure("no pipe");
  std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                                "-auth", m_auth_file, "-screen", "0",
                                std::to_string(options.width) + "x" + std::to_string(options.height) + "x24"};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  try {
    // The pipe's write end becomes the descriptor 1 that -displayfd names, and Xvfb's messages go
    // to the log.
    m_server = std::make_unique<child_process>(argv, ready[1], log_fd);
  } catch (...) {
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(log_fd);
    throw;
  }
  ::close(ready[1]);
  ::close(log_fd);
  // This process's copy of the write end has to be closed by now: with it open, a server that dies
  // early would give no end of file and the read would wait out the full ten seconds.
  m_number = read_display_number(ready[0], std::chrono::seconds(10));
  ::close(ready[0]);
  if (m_number < 0) {
    m_server->stop(std::chrono::seconds(1));
    // The log is read here because a throwing constructor destroys m_folder, and the destructor
    // body does not run.
    throw failure("Xvfb did not start (" + m_server->describe_end() + "): " + read_file(log));
  }
  m_display = ":" + std::to_string(m_number);
  xauth(m_auth_file, {"add", m_display, ".", hex(m_cookie)});
  // On display 0 the entry just added is the :0 entry itself, and removing it would leave clients
  // without a cookie.
  if (m_number != 0) xauth(m_auth_file, {"remove", ":0"});
}

xvfb_server::~xvfb_server() {
  stop();
  if (m_made_default) {
    // The flags tell a variable that was unset from one that was set but empty, which a saved
    // string alone could not.
    if (m_had_display) ::setenv("DISPLAY", m_saved_display.c_str(), 1);
    else ::unsetenv("DISPLAY");
    if (m_had_auth) ::setenv("XAUTHORITY", m_saved_auth.c_str(), 1);
    else ::unsetenv("XAUTHORITY");
  }
}

void xvfb_server::stop() {
  if (m_server) m_server->stop(std::chrono::seconds(1));
}

std::vector<std::string> xvfb_server::command(const std::vector<std::string>& program) const {
  // env sets the variables and then looks the program up on PATH. A program name with "=" in it
  // would be taken for another variable.
  std::vector<std::string> argv{"/usr/bin/env", "DISPLAY=" + m_display, "XAUTHORITY=" + m_auth_file};
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

program_result xvfb_server::run(const std::vector<std::string>& program, std::chrono::milliseconds limit) const {
  return run_program(command(program), limit);
}

xcb_connection_handle xvfb_server::connect() const {
  xcb_auth_info_t auth{};
  auth.namelen = static_cast<int>(std::char_traits<char>::length(kCookieName));
  auth.name = const_cast<char*>(kCookieName);
  // The cookie is raw bytes and may hold zeros, so its length is passed and not found from a
  // terminator.
  auth.datalen = static_cast<int>(m_cookie.size());
  auth.data = const_cast<char*>(m_cookie.data());
  xcb_connection_handle c(xcb_connect_to_display_with_auth_info(m_display.c_str(), &auth, nullptr));
  // xcb hands back a connection object even when it fails, and that object must be disconnected
  // too; the handle does so on the early return.
  if (xcb_connection_has_error(c.get())) {
    ADD_FAILURE() << "cannot connect to " << m_display << ": xcb error " << xcb_connection_has_error(c.get());
    return nullptr;
  }
  return c;
}

void xvfb_server::make_default() {
  // Only the first call saves the old values. A second one would save this server's own display,
  // and the destructor would then restore a display that is gone.
  if (!m_made_default) {
    m_made_default = true;
    if (const char* d = std::getenv("DISPLAY")) m_had_display = true, m_saved_display = d;
    if (const char* a = std::getenv("XAUTHORITY")) m_had_auth = true, m_saved_auth = a;
  }
  ::setenv("DISPLAY", m_display.c_str(), 1);
  ::setenv("XAUTHORITY", m_auth_file.c_str(), 1);
}

}  // namespace qor_test
