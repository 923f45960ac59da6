#pragma once

#include <atomic>
#include <cstdint>

namespace desktop {

// The plug-in's live-object counters, registered with the host under these
// names (in this order) and read by it without a lock whenever it logs its
// counters. Zero at library load; only the counted objects change them.
struct desktop_counters {
  std::atomic<std::int32_t> socket_count{0};          // "desktop_socket_count"
  std::atomic<std::int32_t> socket_options_count{0};  // "desktop_socket_options_count"
  std::atomic<std::int32_t> session_count{0};         // "desktop_session_count"
  std::atomic<std::int32_t> actions_count{0};         // "desktop_actions_count"
  std::atomic<std::int32_t> jorm_trans_count{0};      // "desktop_jorm_trans_count"
  std::atomic<std::int32_t> jorm_sink_count{0};       // "desktop_jorm_sink_count"
};

// The library's one set of counters.
desktop_counters& counters();

// Raises a counter for the life of the object that holds it.
class counted_by {
 public:
  explicit counted_by(std::atomic<std::int32_t>& counter) : m_counter(counter) { m_counter.fetch_add(1); }
  ~counted_by() { m_counter.fetch_sub(1); }
  counted_by(const counted_by&) = delete;
  counted_by& operator=(const counted_by&) = delete;

 private:
  std::atomic<std::int32_t>& m_counter;
};

}  // namespace desktop
