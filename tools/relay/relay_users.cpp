/*
 * Reads a list of users and passwords into a map and checks logins against it. load takes in the
 * whole file and hands it to parse, which throws at the first bad line, so a caller gets the full
 * list or none.
 */
#include "tools/relay/relay_users.h"

#include <fstream>
#include <sstream>

#include "base/exception.h"
#include "tools/relay/session_secrets.h"

namespace standin {
namespace {

[[noreturn]] void refuse_line(std::size_t line, const char* why) {
  throw vopa::exception("users file line " + std::to_string(line) + ": " + why);
}

}  // namespace

relay_users relay_users::parse(std::string_view text) {
  relay_users users;
  // Skipped lines are counted too, so the number in a message matches the line in the file.
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // A last line without a line feed empties the text here. Adding 1 to npos would give 0, remove
    // nothing and loop forever.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) refuse_line(number, "no ':' after the user name");
    if (colon == 0) refuse_line(number, "no user name before ':'");
    if (!users.m_passwords.emplace(line.substr(0, colon), line.substr(colon + 1)).second)
      refuse_line(number, "the user is named twice");
  }
  return users;
}

relay_users relay_users::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  // An empty file sets the fail bit on `text`, not on `file`, so it passes and gives a list
  // without users.
  if (!file || file.bad()) throw vopa::exception("cannot read the users file " + path);
  return parse(text.str());
}

bool relay_users::accepts(const std::string& user, const std::string& password) const {
  const auto found = m_passwords.find(user);
  return found != m_passwords.end() && same_secret(found->second, password);
}

}  // namespace standin
