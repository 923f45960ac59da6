#pragma once

#include <cstdint>
#include <string>

#include "plugin_state/state.h"

namespace qor_console {

// The desk's hands on the client's desktop, as the front end's remote
// screen would use them: it asks the client to share its desktop with
// control, and sends keys and clicks through the input interface of the
// frame the viewer draws into. The frames are kept in memory by the
// console's frame allocator, which the viewer installs; a snapshot writes
// the current frame as PNG.
class desk_viewer {
 public:
  // Writes the current frame to a file; false when it cannot. The program
  // gives Qt's writer, which the console's library does not link (its tests
  // stay free of Qt).
  using snapshot_writer = bool (*)(const std::string& path);

  // Installs the in-memory frame allocator for the process.
  desk_viewer(const std::string& session_node, snapshot_writer write);

  // Asks the client to show its desktop with control, in a lossless
  // profile; "" on success, else what went wrong.
  std::string view();
  // Presses and releases the key (an X11 keysym).
  std::string key(std::uint32_t keysym);
  // Moves the pointer to the point, then presses and releases button 1.
  std::string click(int x, int y);
  // Writes the current frame to the file as PNG.
  std::string snapshot(const std::string& file);

 private:
  plugin::state m_desktop;
  const snapshot_writer m_write;
};

}  // namespace qor_console
