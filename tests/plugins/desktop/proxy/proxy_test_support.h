#pragma once

// What the encoder proxy's tests share: a transport that records what the
// proxy hands the stream, the folders of one test, and the children and
// folders a test must not leave behind.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/encoder_ifc.h"
#include "support/test_files.h"

namespace proxy_test {

// Long enough for a loaded machine; turns a hang into a failure.
constexpr std::chrono::milliseconds patience{15000};

// The stream's transport as the stream runner would hold it.
class recording_transport : public jorm::encoder_ifc::transport {
 public:
  void send(const vopa::netbuf& bytes) override;
  void close() override;
  void user_active(bool active) override;
  void reserved() override {}
  void black_screen_end(std::int64_t) override {}
  void desktop_driver_up(std::uint32_t) override {}

  // Waits until the stream bytes received hold at least `size` bytes.
  bool wait_for_bytes(std::size_t size, std::chrono::milliseconds limit = patience);
  // Waits for close(); true once it came.
  bool wait_for_close(std::chrono::milliseconds limit = patience);
  std::string bytes() const;
  int closes() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_bytes;
  int m_closes = 0;
};

// The folders of one test, installed as the proxy folders while it lives.
class test_folders {
 public:
  // launcher: the folder holding jorm_stream; the build's by default.
  explicit test_folders(const std::string& launcher = "");
  ~test_folders();
  test_folders(const test_folders&) = delete;
  test_folders& operator=(const test_folders&) = delete;

  const std::string& sockets() const { return m_sockets.path(); }
  const std::string& log() const { return m_log.path(); }
  // The names in the socket folder (the streams' folders while they live).
  std::vector<std::string> socket_entries() const;

 private:
  qor_test::temp_folder m_sockets;
  qor_test::temp_folder m_log;
};

// The folder of the build's libdesktop.so and jorm_stream.
std::string desktop_output_folder();

// The process ids of this process's children (zombies included) that are
// proxies or stand-in plug-ins.
std::vector<pid_t> children();
// Waits until this process has no children left; true then.
bool wait_for_no_children(std::chrono::milliseconds limit = patience);

}  // namespace proxy_test
