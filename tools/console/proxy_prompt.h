#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace qor_console {

// Asks the person at the console for a web proxy's credentials on standard
// input, which the main loop owns: a thread that needs an account calls
// ask and waits; the main loop sees the request through fd(), shows it,
// and hands it the next two lines of input (the user name, then the
// password, read without echo) instead of running them as commands. One
// request is served at a time; later ones wait their turn.
//
// An empty user name declines. Once closed (the input ended, the program
// ends), the request in progress and every later one are declined at once.
class proxy_prompt {
 public:
  struct request {
    std::string proxy;
    bool refused = false;
  };

  proxy_prompt();
  ~proxy_prompt();
  proxy_prompt(const proxy_prompt&) = delete;
  proxy_prompt& operator=(const proxy_prompt&) = delete;

  // From any thread but the main loop's: true with both set once the
  // person gave a user name.
  bool ask(const std::string& proxy, bool refused, std::string& user, std::string& password);
  void close();

  // The main loop's side. fd() is readable while a request waits to be
  // shown; take_request drains it and returns that request, which then
  // waits for its lines.
  int fd() const { return m_pipe[0]; }
  std::optional<request> take_request();
  // Whether the next line of input belongs to the shown request, and
  // whether that line is its password.
  bool wants_line() const;
  bool wants_password() const;
  void line(const std::string& text);

 private:
  enum class phase { idle, waiting_to_show, user, password, answered };

  void wake();

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  // Serialises the askers: one request at a time.
  std::mutex m_turn;
  phase m_phase = phase::idle;
  bool m_closed = false;
  request m_request;
  std::string m_user;
  std::string m_password;
  int m_pipe[2] = {-1, -1};
};

}  // namespace qor_console
