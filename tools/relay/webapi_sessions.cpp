/*
 * Keeps session rows in a map, plus an optional list error, all guarded by one mutex. Each method
 * that touches this state holds the lock for its whole body, and lookups return copies, so a
 * caller keeps no reference into the map once the lock is gone. The locking methods don't call one
 * another, and must not, since std::mutex is not recursive.
 */
#include "tools/relay/webapi_sessions.h"

#include <chrono>

namespace standin {
namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

const char* webapi_sessions::status_name(int status) {
  static const char* const names[] = {"waiting for client", "active", "paused", "finished", "cancelled"};
  return status >= 0 && status < 5 ? names[status] : "active";
}

std::string webapi_sessions::add_made(const std::string& code) {
  std::lock_guard<std::mutex> hold(m_mutex);
  std::string dbid;
  // put() may already have taken an id, so the counter runs on past used ones: with m_next at 1
  // and a row "1" present, the result is "2" and m_next ends at 3.
  do dbid = std::to_string(m_next++);
  while (m_rows.count(dbid));
  m_rows[dbid] = row{0, code, now_ms()};
  return dbid;
}

void webapi_sessions::put(const std::string& dbid, int status, const std::string& code) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_rows[dbid] = row{status, code, now_ms()};
}

bool webapi_sessions::remove(const std::string& dbid) {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_rows.erase(dbid) != 0;
}

bool webapi_sessions::set_status(const std::string& dbid, int status) {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto found = m_rows.find(dbid);
  if (found == m_rows.end()) return false;
  found->second.status = status;
  return true;
}

void webapi_sessions::list(std::vector<std::string>& ids, std::vector<long long>& sizes) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  ids.clear();
  sizes.assign(5, 0);
  for (int status = 0; status < 5; ++status) {
    // The map orders ids as text, so within a group "10" comes before "2".
    for (const auto& [dbid, each] : m_rows) {
      if (each.status != status) continue;
      ids.push_back(dbid);
      ++sizes[status];
    }
  }
}

std::optional<webapi_sessions::row> webapi_sessions::find(const std::string& dbid) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto found = m_rows.find(dbid);
  if (found == m_rows.end()) return std::nullopt;
  return found->second;
}

void webapi_sessions::set_list_error(std::optional<std::string> description) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_list_error = std::move(description);
}

std::optional<std::string> webapi_sessions::list_error() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_list_error;
}

}  // namespace standin
