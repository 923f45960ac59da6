#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoder/input_proxy_qt.h"
#include "decoder/input_target.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/refc_obj.h"

namespace jorm_test {

// Stands in for the decoder: keeps what the proxy sends as short texts,
// "sym+ffe1" / "sym-63" for keysym presses and releases, "uni+61" for a
// Unicode press, "ptr 10,20 m=1" for pointer events, "visible 0".
class fake_input_target : public jorm::input_target {
 public:
  void post_key(std::uint32_t kind, bool down, std::uint32_t key) override {
    char text[32];
    std::snprintf(text, sizeof text, "%s%c%x", kind == 0 ? "sym" : kind == 1 ? "uni" : "kind?",
                  down ? '+' : '-', key);
    sent.emplace_back(text);
  }
  void post_pointer(const vopa_abi::Point& point, std::uint32_t buttons) override {
    char text[48];
    std::snprintf(text, sizeof text, "ptr %d,%d m=%x", point.x, point.y, buttons);
    sent.emplace_back(text);
  }
  void post_visible(bool visible) override { sent.push_back(visible ? "visible 1" : "visible 0"); }
  void raw_key_event(const std::array<std::uint32_t, 6>& event) override { raw.push_back(event); }
  bool unicode_keys_usable() override { return unicode; }

  bool unicode = true;
  std::vector<std::string> sent;
  std::vector<std::array<std::uint32_t, 6>> raw;

  // What was sent since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(sent);
    return out;
  }
};

// The keysyms the remote side holds down after these key events.
inline std::set<std::uint32_t> held_keysyms(const std::vector<std::string>& sent) {
  std::set<std::uint32_t> held;
  for (const std::string& s : sent) {
    if (s.rfind("sym", 0) != 0) continue;
    const auto keysym = static_cast<std::uint32_t>(std::strtoul(s.c_str() + 4, nullptr, 16));
    if (s[3] == '+') {
      held.insert(keysym);
    } else {
      held.erase(keysym);
    }
  }
  return held;
}

// A proxy over a fake target, as the host holds it.
struct proxy_under_test {
  explicit proxy_under_test(const jorm::keyboard_platform& platform = jorm::linux_keyboard(),
                            bool unicode = true)
      : target(std::make_shared<fake_input_target>()),
        proxy(jorm::input_proxy_qt::create(target, platform)) {
    target->unicode = unicode;
  }

  void press(std::uint32_t key, std::uint32_t modifiers, const char* text = "") {
    proxy->key_event(vopa_abi::KeyDown, static_cast<std::int32_t>(key),
                     static_cast<std::int32_t>(modifiers), text);
  }
  void release(std::uint32_t key, std::uint32_t modifiers, const char* text = "") {
    proxy->key_event(vopa_abi::KeyUp, static_cast<std::int32_t>(key),
                     static_cast<std::int32_t>(modifiers), text);
  }
  void mouse(std::int32_t type, vopa_abi::Point point, std::uint32_t value) {
    proxy->pointer_ext(type, &point, static_cast<std::int32_t>(value));
  }

  std::shared_ptr<fake_input_target> target;
  vopa_abi::refc_obj<jorm::input_proxy_qt> proxy;
};

}  // namespace jorm_test
