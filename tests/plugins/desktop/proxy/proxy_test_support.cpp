/*
 * Gives the proxy tests a transport that records what it receives, a set of temporary proxy
 * folders, and a view of the proxy processes still running. The transport's methods share one
 * mutex and one condition variable, so a test can wait for output that arrives on another thread.
 */
#include "proxy_test_support.h"

#include <dirent.h>

#include <filesystem>

#include "process/process_test_support.h"
#include "proxy/proxy_folders.h"
#include "support/wait_until.h"

namespace proxy_test {

// Appends to what came before, so the borders between single sends are not kept.
void recording_transport::send(const vopa::netbuf& bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_bytes += bytes.to_string();
  m_changed.notify_all();
}

// Counted, not just flagged, so that a test can notice a second close.
void recording_transport::close() {
  std::lock_guard<std::mutex> hold(m_mutex);
  ++m_closes;
  m_changed.notify_all();
}

void recording_transport::user_active(bool) {}

// The size is the total since the transport was made: after 12 bytes, waiting for 2 more takes a
// size of 14. Returns false if the limit passes first.
bool recording_transport::wait_for_bytes(std::size_t size, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  return m_changed.wait_for(hold, limit, [&] { return m_bytes.size() >= size; });
}

bool recording_transport::wait_for_close(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  return m_changed.wait_for(hold, limit, [&] { return m_closes > 0; });
}

std::string recording_transport::bytes() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_bytes;
}

int recording_transport::closes() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_closes;
}

std::string desktop_output_folder() { return QOR_DESKTOP_DIR; }

// An empty launcher stands for the folder of the built library.
test_folders::test_folders(const std::string& launcher) {
  desktop::set_proxy_folders({m_log.path(), m_sockets.path(), launcher.empty() ? desktop_output_folder() : launcher});
}

// Runs before the member folders are destroyed, so the proxy code is not left with paths that are
// gone.
test_folders::~test_folders() { desktop::set_proxy_folders({}); }

// The names come in no particular order.
std::vector<std::string> test_folders::socket_entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_sockets.path()))
    names.push_back(entry.path().filename().string());
  return names;
}

std::vector<pid_t> children() {
  std::vector<pid_t> pids;
  for (const auto& child : process_test::children_of_this_process()) {
    // The X servers and recorders of a test are its children too.
    const std::string comm = qor_test::read_file("/proc/" + std::to_string(child.pid) + "/comm");
    // Compares only the start of the name, since Linux cuts comm to 15 characters and the file
    // ends with a newline: desktop_proxy_tests reads as "desktop_proxy_t".
    if (comm.rfind("jorm_stream", 0) == 0 || comm.rfind("desktop_proxy", 0) == 0) pids.push_back(child.pid);
  }
  return pids;
}

bool wait_for_no_children(std::chrono::milliseconds limit) {
  return qor_test::wait_until([] { return children().empty(); }, limit);
}

}  // namespace proxy_test
