#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// The session table behind the web API's "qortesna/session/list/1" and
// "qortesna/session/info/1". What the real server keeps per session is not
// known here; this is the smallest table that gives a sessions list
// something to show: rows by database id with a status code (0 "waiting
// for client", 1 "active", 2 "paused", 3 "finished", 4 "cancelled"), the
// session code and the time the row was made. It is fed by the sessions the
// relay makes and by standard-input commands. Any thread may call it.
class webapi_sessions {
 public:
  struct row {
    int status = 0;
    std::string code;
    long long created_on = 0;  // wall-clock ms
  };

  // A row for a session the relay made: the next database id ("1", "2",
  // ...), status 0; the id.
  std::string add_made(const std::string& code);
  // Adds or replaces the row of that id.
  void put(const std::string& dbid, int status, const std::string& code);
  bool remove(const std::string& dbid);
  bool set_status(const std::string& dbid, int status);

  // The ids grouped by status (group 0 first, ids in order within a
  // group) and the size of each of the five groups.
  void list(std::vector<std::string>& ids, std::vector<long long>& sizes) const;
  std::optional<row> find(const std::string& dbid) const;

  // When set, the list answers "ERR" with this description.
  void set_list_error(std::optional<std::string> description);
  std::optional<std::string> list_error() const;

  static const char* status_name(int status);

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, row> m_rows;
  unsigned long long m_next = 1;
  std::optional<std::string> m_list_error;
};

}  // namespace standin
