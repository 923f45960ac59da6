#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace standin {

// Faults a test arms for the relay's next control calls (the "fail",
// "hang" and "redirect" commands of relay_command.h). Each armed fault is
// taken by one call: several of one call number are taken in the order they
// were armed; a redirect replaces the one armed for that code before. Any
// thread may use it.
class control_hooks {
 public:
  struct failure {
    long code = 0;
    std::string text;  // empty: the reply carries no text
  };

  void fail(long call, long code, std::string text);
  void hang(long call);
  // The next `times` resolves of that code answer with `address`.
  void redirect(const std::string& code, std::string address, int times);

  // What the next call with that number is to get; each takes one.
  std::optional<failure> take_failure(long call);
  bool take_hang(long call);
  // The redirect address for a resolve of that code (9 digits).
  std::optional<std::string> take_redirect(const std::string& code);

 private:
  struct redirection {
    std::string address;
    int left = 0;
  };
  std::mutex m_mutex;
  std::map<long, std::deque<failure>> m_failures;
  std::map<long, int> m_hangs;
  std::map<std::string, redirection> m_redirects;
};

}  // namespace standin
