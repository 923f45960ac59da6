#pragma once

#include <map>
#include <string>
#include <string_view>

namespace standin {

// The users the relay lets log in (--users FILE). The file holds one user a
// line as "user:password": the name is everything before the first ':' and
// must not be empty, the password everything after it (it may hold ':' and
// may be empty). A trailing carriage return is dropped; empty lines and
// lines that begin with '#' are skipped. Neither the lines nor the
// passwords ever appear in a message.
class relay_users {
 public:
  // Throws vopa::exception naming the line that is wrong and why.
  static relay_users parse(std::string_view text);
  // Throws vopa::exception when the file cannot be read or parsed.
  static relay_users load(const std::string& path);

  // The user exists and the password is its own.
  bool accepts(const std::string& user, const std::string& password) const;
  std::size_t size() const { return m_passwords.size(); }

 private:
  std::map<std::string, std::string> m_passwords;
};

}  // namespace standin
