#pragma once

// The desktop plug-in between two console controllers through the relay
// stand-in, each a process: the stand-in serves the build's desktop package,
// the client shares a private Xvfb of its own whose whole screen is the
// input recorder's focused window, painted with a test picture, and the
// desk keeps the frames it is sent in memory. The helpers read the client's
// screen with xcb and the desk's snapshots with Qt's image reader, and find
// what the client's plug-in left behind (its encoder proxy process and the
// proxy's socket files).

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QtGui/QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_session_fixture.h"
#include "json/element.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/x11/input_recorder.h"
#include "support/x11/xvfb_server.h"

namespace console_test {

// The stand-in's plug-in folder, holding a copy of the build's desktop
// package; made before the stand-in, which reads it until it ends.
struct with_desktop_folder {
  with_desktop_folder() {
    const std::string package = QOR_DESKTOP_PACKAGE;
    qor_test::write_file(plugins_folder.file(package.substr(package.rfind('/') + 1)),
                         qor_test::read_file(package));
  }
  qor_test::temp_folder plugins_folder;
};

// A picture with many colours and no two neighbouring rows alike, so that a
// shift, a lost row or a colour conversion shows; seed makes another one.
inline std::uint32_t test_pixel(int x, int y, int seed) {
  const std::uint32_t r = static_cast<std::uint32_t>(x * 7 + y * 3 + seed * 29) & 0xff;
  const std::uint32_t g = static_cast<std::uint32_t>((x ^ y) + seed * 13) & 0xff;
  const std::uint32_t b = static_cast<std::uint32_t>((x / 5) * (y / 3 + 1) + seed) & 0xff;
  return r << 16 | g << 8 | b;
}

class desktop_session : protected with_desktop_folder, public console_session {
 public:
  static constexpr int default_width = 1024, default_height = 768;

 protected:
  explicit desktop_session(int width = default_width, int height = default_height)
      : console_session({"--plugins", plugins_folder.path()}),
        m_width(width),
        m_height(height),
        screen(qor_test::xvfb_options{width, height, {}}),
        recorder(screen),
        m_x(screen.connect()) {
    client_environment = {"DISPLAY=" + screen.display(), "XAUTHORITY=" + screen.auth_file()};
  }

  int width() const { return m_width; }
  int height() const { return m_height; }

  // Paints the test picture with that seed over the recorder's window and
  // waits until the server has drawn it.
  void paint(int seed) {
    xcb_connection_t* c = m_x.get();
    if (!m_gc) {
      m_gc = xcb_generate_id(c);
      xcb_create_gc(c, m_gc, recorder.window(), 0, nullptr);
    }
    constexpr int rows = 32;
    std::vector<std::uint32_t> strip(static_cast<std::size_t>(m_width) * rows);
    for (int top = 0; top < m_height; top += rows) {
      const int n = std::min(rows, m_height - top);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < m_width; ++x) strip[static_cast<std::size_t>(y) * m_width + x] = test_pixel(x, top + y, seed);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, recorder.window(), m_gc, static_cast<std::uint16_t>(m_width),
                    static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(top), 0, 24,
                    static_cast<std::uint32_t>(static_cast<std::size_t>(m_width) * n * 4),
                    reinterpret_cast<const std::uint8_t*>(strip.data()));
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  // The client's screen as it is now: 0x00RRGGBB, rows packed.
  std::vector<std::uint32_t> root_pixels() {
    xcb_connection_t* c = m_x.get();
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::vector<std::uint32_t> pixels;
    for (int top = 0; top < m_height; top += 64) {
      const int n = std::min(64, m_height - top);
      std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, static_cast<std::int16_t>(top),
                                            static_cast<std::uint16_t>(m_width), static_cast<std::uint16_t>(n), ~0u),
                              nullptr),
          &std::free);
      if (!reply) return {};
      const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply.get()));
      for (int i = 0; i < m_width * n; ++i) pixels.push_back(data[i] & 0xffffff);
    }
    return pixels;
  }

  // An image file as 0x00RRGGBB, rows packed; none when it cannot be read
  // or has another size.
  std::optional<std::vector<std::uint32_t>> file_pixels(const std::string& path) const {
    QImage image;
    if (!image.load(QString::fromStdString(path))) return std::nullopt;
    if (image.width() != m_width || image.height() != m_height) return std::nullopt;
    image = image.convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(m_width) * m_height);
    for (int y = 0; y < m_height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
      for (int x = 0; x < m_width; ++x) pixels.push_back(row[x] & 0xffffff);
    }
    return pixels;
  }

  // Where two pictures first differ, "" when they are equal.
  std::string difference(const std::vector<std::uint32_t>& shown, const std::vector<std::uint32_t>& real) const {
    if (shown.size() != real.size())
      return "sizes " + std::to_string(shown.size()) + " and " + std::to_string(real.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (shown[i] != real[i])
        return "first at (" + std::to_string(i % m_width) + "," + std::to_string(i / m_width) + "): " +
               std::to_string(shown[i]) + " instead of " + std::to_string(real[i]);
    return "";
  }

  // The desk asks for the view (again while its desktop plug-in is not yet
  // there), the client consents with control; true once the desk's view
  // runs. Its runner's node goes to `view`.
  ::testing::AssertionResult start_view(std::string& view, const std::string& answer = "control") {
    const int requests = count_cb(*client, "streaming_request");
    const bool asked = qor_test::wait_until(
        [&] {
          const std::optional<console_line> got = reply(*desk, "view", "view_requested");
          if (got && got->json.c_get("view_requested")) return true;
          std::this_thread::sleep_for(200ms);
          return false;
        },
        generous);
    if (!asked || !client->wait_cb("streaming_request", requests + 1))
      return ::testing::AssertionFailure() << "no request reached the client:\n"
                                           << desk->transcript() << client->transcript();
    if (!ask(*client, "consent " + answer, "consent_given"))
      return ::testing::AssertionFailure() << "the client took no answer:\n" << client->transcript();
    const std::optional<console_line> running = desk->wait_for(is_running, count_running() + 1);
    if (!running)
      return ::testing::AssertionFailure() << "the view never ran:\n"
                                           << desk->transcript() << client->transcript() << "desk's log:\n"
                                           << desktop_log(*desk) << "client's log:\n" << desktop_log(*client);
    const std::string key = running->field("key");
    view = key.substr(0, key.rfind('.'));
    return ::testing::AssertionSuccess();
  }
  // The desktop plug-in's lines of a console's log, for failure messages.
  static std::string desktop_log(const console_process& side) {
    std::string lines;
    for (const char* area : {"desktop", "stream_runner", "view_runner", "jorm", "handle_cmds", "proxy"})
      for (const std::string& line : log_lines_with(side.trace_path(), area)) lines += line + "\n";
    return lines.size() > 20000 ? lines.substr(lines.size() - 20000) : lines;
  }
  // The answer to a command: the next line that holds `key` or "error".
  static std::optional<console_line> reply(console_process& side, const std::string& command,
                                           const std::string& key) {
    const auto answers = [&](const console_line& l) {
      return l.json.c_get(key) != nullptr || l.json.c_get("error") != nullptr;
    };
    const int before = side.count(answers);
    if (!side.send(command)) return std::nullopt;
    return side.wait_for(answers, before + 1);
  }
  static bool is_running(const console_line& l) {
    return l.is_cb("desktop_state") && l.field("value") == "running" && l.field("key").rfind("view.id_", 0) == 0;
  }
  int count_running() const { return desk->count(is_running); }

  // Snapshots of the desk until one shows the client's screen as it is;
  // what still differs otherwise.
  std::string wait_snapshot_matches(const std::string& file, std::chrono::milliseconds limit = generous) {
    std::string why = "no snapshot";
    const std::vector<std::uint32_t> real = root_pixels();
    qor_test::wait_until(
        [&] {
          const std::optional<console_line> saved = reply(*desk, "snapshot " + file, "snapshot_saved");
          if (!saved || !saved->json.c_get("snapshot_saved")) {
            why = saved ? saved->text : "no answer";
            std::this_thread::sleep_for(100ms);
            return false;
          }
          const std::optional<std::vector<std::uint32_t>> shown = file_pixels(file);
          why = shown ? difference(*shown, real) : "the snapshot does not read as a picture of the screen";
          return why.empty();
        },
        limit);
    return why;
  }

  // The encoder proxy processes the client started ("jorm_stream" with
  // "-pid" and the client's process id).
  static std::vector<pid_t> proxies_of(pid_t parent) {
    std::vector<pid_t> found;
    struct dir_closer {
      void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, dir_closer> proc(::opendir("/proc"));
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc.get())) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::string line;
      try {
        line = qor_test::read_file("/proc/" + std::string(entry->d_name) + "/cmdline");
      } catch (...) {
        continue;
      }
      std::vector<std::string> words;
      for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = line.find('\0', at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
      if (words.size() < 3 || words[0].find("jorm_stream") == std::string::npos) continue;
      for (std::size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == "-pid" && words[i + 1] == std::to_string(parent)) found.push_back(pid);
    }
    return found;
  }
  // Whether a process of that id still runs (a zombie does not).
  static bool running(pid_t pid) {
    std::string status;
    try {
      status = qor_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
      return false;
    }
    const std::size_t close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
  }
  // The encoder proxy's socket file of a process.
  static std::string proxy_socket(pid_t pid) { return "/tmp/jorm_proxy_" + std::to_string(pid) + ".ipc"; }
  static bool exists(const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
  }

  // The last "counters: {...}" line of a log as JSON; null when none.
  static qorjson::element last_counters(const std::string& trace) {
    const std::vector<std::string> lines = log_lines_with(trace, "counters: {");
    qorjson::element counters;
    if (lines.empty()) return counters;
    const std::string json = lines.back().substr(lines.back().find("counters: ") + 10);
    try {
      qorjson::element::parse_json(counters, json.data(), static_cast<int>(json.size()));
    } catch (...) {
      counters = qorjson::element();
    }
    return counters;
  }

 private:
  const int m_width, m_height;

 protected:
  qor_test::xvfb_server screen;
  qor_test::input_recorder recorder;

 private:
  qor_test::xcb_connection_handle m_x;
  xcb_gcontext_t m_gc = 0;
};

}  // namespace console_test
