#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qor_test {

class temp_folder;

struct xvfb_options {
  int width = 1920;
  int height = 1080;
  // Added to Xvfb's command line, e.g. {"-extension", "DAMAGE"}.
  std::vector<std::string> arguments;
};

// Closes an xcb connection.
struct xcb_disconnector {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using xcb_connection_handle = std::unique_ptr<xcb_connection_t, xcb_disconnector>;

// A private X server for one test: Xvfb on a display it picks itself
// (-displayfd), so that tests running in parallel never meet, with a screen
// of width x height x 24, no TCP, and access only with a random cookie kept
// in an authority file of its own. It runs with -noreset: Xvfb otherwise
// resets when its last client leaves and forgets what the test set up
// (monitors added with xrandr, say).
//
// The constructor returns once the server accepts clients and throws
// vopa::exception (with Xvfb's own messages) when it does not start within
// ten seconds. The destructor ends and reaps the server and removes its
// files.
class xvfb_server {
 public:
  explicit xvfb_server(const xvfb_options& options = {});
  ~xvfb_server();
  xvfb_server(const xvfb_server&) = delete;
  xvfb_server& operator=(const xvfb_server&) = delete;

  // ":N"
  const std::string& display() const { return m_display; }
  int number() const { return m_number; }
  const std::string& auth_file() const { return m_auth_file; }
  pid_t pid() const { return m_server->pid(); }

  // The argument vector that runs program (found on PATH) as a client of
  // this server: DISPLAY and XAUTHORITY set for it alone.
  std::vector<std::string> command(const std::vector<std::string>& program) const;
  // Runs a client of this server to its end.
  program_result run(const std::vector<std::string>& program,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // A new xcb connection to this server, authenticated with its cookie
  // without looking at the environment; fails the test and returns null
  // when it cannot connect.
  xcb_connection_handle connect() const;

  // Points this process's DISPLAY and XAUTHORITY at this server until the
  // server goes, for code that connects the way a program would. Call it
  // before starting threads.
  void make_default();

  // Ends the server now, as the destructor would.
  void stop();

 private:
  std::unique_ptr<temp_folder> m_folder;
  std::string m_auth_file;
  std::string m_cookie;  // 16 bytes
  std::string m_display;
  int m_number = -1;
  std::unique_ptr<child_process> m_server;
  bool m_made_default = false;
  std::string m_saved_display, m_saved_auth;
  bool m_had_display = false, m_had_auth = false;
};

}  // namespace qor_test
