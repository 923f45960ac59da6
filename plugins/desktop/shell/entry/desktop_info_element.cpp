/*
 * Holds the plug-in's description as JSON text, parses it into an element and packs that element
 * for the host. desktop_info() parses the text anew at each call, while desktop_info_element()
 * packs the result once and hands out the same bytes from then on. Both go through the one text,
 * so an edit there reaches both.
 */
#include "entry/desktop_info_element.h"

#include <string>
#include <string_view>

#include "netbuf/netbuf.h"

namespace desktop {

namespace {

// Every leaf is a string, numbers and truth values too: the host's settings
// schema reads them as text. Arrays keep their order.
constexpr std::string_view info_json = R"({
  "info": {
    "name": "desktop",
    "version": "4.1.1",
    "interface": "123",
    "build": "",
    "release": "2016-05-10",
    "revision": "46552",
    "path": "/branches/qor_tesna_4_1/QorTesna/plugins/desktop",
    "features_root": "tesna_v2"
  },
  "features_root": "tesna_v2",
  "features": {
    "stream": {"type": "permission", "default": "true", "text": "Desktop streaming is enabled"},
    "stream_control": {"type": "permission", "default": "true", "text": "Desktop stream control is enabled",
                       "cmd": {"on": "connect", "key": "control", "neq": "disable"}},
    "view": {"type": "permission", "default": "true", "text": "Remote desktop viewing is enabled"},
    "view_control": {"type": "permission", "default": "true", "text": "Remote desktop control is enabled"},
    "clipboard": {"type": "permission", "default": "true",
                  "text": "Using clipboard while viewing or streaming desktop is enabled",
                  "cmd": {"on": "connect", "key": "clipboard", "neq": "disable"}}
  },
  "settings": {
    "view_quality": {
      "type": "text", "default": "high_speed",
      "text": "Choose stream quality. Users with low broadband speeds are recommended to use high speed",
      "values": [{"id": "64k", "text": "Best quality"}, {"id": "high_speed", "text": "High speed"}],
      "cmd": {"on": "connect", "key": "color"}
    },
    "desktop_driver": {
      "type": "number", "default": "0",
      "text": "For fast and reliable screen sharing it is recommended to use automatic selection of desktop streaming method, however, you may choose a specific one",
      "values": [{"id": "2", "text": "Use hooks"}, {"id": "5", "text": "Use desktop streams"},
                 {"id": "0", "text": "Automatic"}]
    },
    "swap_mouse23_buttons": {"type": "boolean", "default": "false",
                             "text": "Swap right-click and middle-click mouse buttons"},
    "direct_keys": {
      "type": "text", "default": "",
      "text": "Keyboard shortcuts passed to the remote computer which are not translated to UNICODE characters. Keys must be preceeded with VK_. For example, when VK_CTRL+VK_ALT+VK_W key combination is defined, the keyboard shortcut CTRL+ALT+W will not result in | character on the remote computer",
      "example": "VK_A+VK_CTRL+VK_ALT,VK_U+VK_CTRL+VK_ALT"
    },
    "leave_effects": {"type": "boolean", "default": "false", "text": "Leave desktop effects while sharing this desktop",
                      "cmd": {"on": "connect", "key": "leave_effects"}},
    "leave_background": {
      "type": "boolean", "default": "false", "text": "Leave background while sharing this desktop",
      "cmd": [{"on": "connect", "key": "leavebackground"}, {"on": "connect", "key": "leave_background"}]
    }
  }
})";

}  // namespace

// The element is returned by value: a caller may change its copy without touching the bytes the
// host reads.
qorjson::element desktop_info() {
  qorjson::element info;
  // The text is passed with its length, taken from the string_view, so the two cannot drift apart
  // when the text is edited.
  qorjson::element::parse_json(info, info_json.data(), static_cast<int>(info_json.size()));
  return info;
}

const char* desktop_info_element(std::int32_t& size) {
  // Never destroyed: the host may hold the address until the process ends.
  static const std::string* packed = [] {
    // This runs once. C++ guards the initialisation of a local static, so threads that meet on the
    // first call wait for one of them to finish and then share its string. If packing throws, the
    // static stays uninitialised and the next call tries again.
    vopa::netbuf bytes;
    desktop_info().push(bytes);
    return new std::string(bytes.to_string());
  }();
  // Written on every call, not just the first. The host has to go by this size: the packed bytes
  // may contain zeros, so the pointer must not be read as a C string.
  size = static_cast<std::int32_t>(packed->size());
  return packed->data();
}

}  // namespace desktop
