// A plug-in process for the test of its death: it starts one stream with
// the keyboard under the viewer's control, runs the viewer's handshake,
// presses the key "a" as the viewer would, prints "ready <proxy pid>" once
// the encoder has answered, and waits to be killed.
//
//   desktop_proxy_plugin_stand_in <socket folder> <log folder> <launcher folder>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "proxy/proxy_folders.h"
#include "proxy/start_proxy_streamer.h"
#include "startup/init.h"

namespace {

class counting_transport : public jorm::encoder_ifc::transport {
 public:
  void send(const vopa::netbuf& bytes) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_size += static_cast<std::size_t>(bytes.size());
    m_changed.notify_all();
  }
  void close() override {}
  void user_active(bool) override {}
  void reserved() override {}
  void black_screen_end(std::int64_t) override {}
  void desktop_driver_up(std::uint32_t) override {}

  bool wait_for(std::size_t size) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::seconds(15), [&] { return m_size >= size; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_size = 0;
};

pid_t first_child() {
  pid_t found = 0;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    FILE* stat = ::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) continue;
    int parent = 0;
    if (::fscanf(stat, "%*d (%*[^)]) %*c %d", &parent) == 1 && parent == ::getpid()) found = pid;
    ::fclose(stat);
  }
  if (proc) ::closedir(proc);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  static vopa::init runtime(nullptr);
  desktop::set_proxy_folders({argv[2], argv[1], argv[3]});
  vopa::refc_obj<counting_transport> transport(new counting_transport);
  auto encoder = desktop::start_proxy_streamer(transport);
  jorm::encoder_settings settings;
  settings.control_keyboard = true;
  encoder->set_settings(settings);
  encoder->start();
  // Version 3.8, security type 1, a shared ClientInit, then KeyEvent: down,
  // kind 0 (keysym), key 0x61.
  const std::string viewer("RFB 003.008\n\x01\x01\x04\x01\x00\x00\x00\x00\x00\x61", 22);
  encoder->received(vopa::netbuf::from_string(viewer));
  // The version (12), the security list (2) and result (4) and ServerInit
  // without its name (24).
  if (!transport->wait_for(42)) return 3;
  ::printf("ready %d\n", static_cast<int>(first_child()));
  ::fflush(stdout);
  for (;;) ::pause();
}
