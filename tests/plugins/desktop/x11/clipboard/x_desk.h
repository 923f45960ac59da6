#pragma once

// A private X server with xclip as the other client of its clipboard, and
// our connection and event loop on a thread of their own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/event_loop.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/x11/xvfb_server.h"

namespace x11_clipboard_test {

// Waits for the server to have handled everything sent before.
inline void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Our side: a connection and an event loop running on a thread of its own.
struct loop_thread {
  explicit loop_thread(const std::string& display) : x(display), loop(x), runner([this] { loop.run(); }) {}
  ~loop_thread() {
    loop.stop();
    runner.join();
  }
  // Returns once the loop has handled every event the server sent before.
  void settle() {
    loop.call([this] { sync(x.get()); });
    loop.call([] {});
  }

  x11::connection x;
  x11::event_loop loop;
  std::thread runner;
};

struct x_desk {
  x_desk() : server(qor_test::xvfb_options{320, 240, {}}) {
    server.make_default();
    null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  ~x_desk() {
    copiers.clear();
    ::close(null_fd);
  }

  // xclip owns the clipboard with these bytes as the target's value, from
  // the return on until another client takes it.
  void copy(const std::string& bytes, const std::string& target = "UTF8_STRING") {
    const std::string file = files.file("copy" + std::to_string(copiers.size()));
    qor_test::write_file(file, bytes);
    const xcb_window_t before = owner();
    copiers.push_back(std::make_unique<qor_test::child_process>(
        server.command({"xclip", "-i", "-quiet", "-selection", "clipboard", "-t", target, file}), null_fd, null_fd));
    EXPECT_TRUE(qor_test::wait_until(
        [&] {
          const xcb_window_t now = owner();
          return now != XCB_NONE && now != before;
        },
        std::chrono::seconds(20)))
        << "xclip did not take the clipboard";
  }
  // The clipboard's owner now.
  xcb_window_t owner() {
    if (!watcher) {
      watcher = server.connect();
      const char name[] = "CLIPBOARD";
      xcb_intern_atom_reply_t* reply =
          xcb_intern_atom_reply(watcher.get(), xcb_intern_atom(watcher.get(), 0, sizeof name - 1, name), nullptr);
      clipboard_atom = reply ? reply->atom : XCB_NONE;
      std::free(reply);
    }
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        watcher.get(), xcb_get_selection_owner(watcher.get(), clipboard_atom), nullptr);
    const xcb_window_t window = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return window;
  }
  // What xclip reads from the clipboard as that target.
  std::string paste(const std::string& target = "UTF8_STRING") {
    const qor_test::program_result r =
        server.run({"xclip", "-o", "-selection", "clipboard", "-t", target}, std::chrono::seconds(20));
    EXPECT_TRUE(r.finished) << r.errors;
    return r.output;
  }

  qor_test::xvfb_server server;
  qor_test::temp_folder files;
  int null_fd = -1;
  qor_test::xcb_connection_handle watcher;
  xcb_atom_t clipboard_atom = XCB_NONE;
  std::vector<std::unique_ptr<qor_test::child_process>> copiers;
};

// A text of `size` bytes: ASCII with two- and three-byte characters mixed in.
inline std::string mixed_text(std::size_t size) {
  const std::string pattern = "line of text \xc3\xa9t\xc3\xa9 \xe2\x82\xac 0123456789\n";
  std::string text;
  while (text.size() + pattern.size() <= size) text += pattern;
  text.append(size - text.size(), 'x');
  return text;
}

}  // namespace x11_clipboard_test
