#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace x11 {

// The X extensions the screen access uses.
enum class extension : unsigned { shm, damage, randr, xfixes, xtest, xkb, screen_saver };
inline constexpr std::size_t extension_count = 7;

// The extension's protocol name ("MIT-SHM", "DAMAGE", ...).
const char* extension_name(extension which);

// What the server told about one extension.
struct extension_info {
  // The server has it and answered its version request, so its requests can
  // be made (DAMAGE, XFIXES and XKEYBOARD refuse every other request of a
  // client that has not asked for a version first).
  bool present = false;
  uint8_t major_opcode = 0;
  // Event and error numbers of the extension start here on this server.
  uint8_t first_event = 0;
  uint8_t first_error = 0;
  // The version the server agreed to speak; 0.0 when absent.
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
};

// The seven extensions as one server offers them.
class extension_set {
 public:
  // Asks the server about all seven: one round trip for their presence, one
  // for their versions. An extension whose version request fails counts as
  // absent.
  static extension_set query(xcb_connection_t* connection);

  const extension_info& operator[](extension which) const { return m_info[static_cast<std::size_t>(which)]; }
  bool has(extension which) const { return (*this)[which].present; }
  // MIT-SHM can make pixmaps over shared memory segments.
  bool shm_pixmaps() const { return m_shm_pixmaps; }

 private:
  extension_info& at(extension which) { return m_info[static_cast<std::size_t>(which)]; }

  std::array<extension_info, extension_count> m_info{};
  bool m_shm_pixmaps = false;
};

}  // namespace x11
