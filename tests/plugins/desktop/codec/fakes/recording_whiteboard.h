#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/whiteboard_driver.h"
#include "image/rect.h"

namespace jorm_test {

// A whiteboard that records what it is told, one text per call:
// "pointer <mask> <x>,<y>", "area <x>,<y> <w>x<h>", "timeout <s>",
// "enable <v>", "image <file>" (empty for none).
class recording_whiteboard : public jorm::whiteboard_driver {
 public:
  void set_pointer(vopa::refc_obj<jorm::whiteboard_pointer> pointer) override {
    add("image " + (pointer ? pointer->file : std::string()));
  }
  void set_screen_rect(const vopa_abi::Rect& r) override {
    add("area " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
        std::to_string(r.width) + "x" + std::to_string(r.height));
  }
  void enable_local(std::int32_t value) override { add("enable " + std::to_string(value)); }
  void pointer_event(std::uint8_t buttons, const vopa_abi::Point& p) override {
    add("pointer " + std::to_string(buttons) + " " + std::to_string(p.x) + "," +
        std::to_string(p.y));
  }
  void set_timeout(std::int32_t seconds) override { add("timeout " + std::to_string(seconds)); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(std::move(call));
  }
  mutable std::mutex m_lock;
  std::vector<std::string> m_calls;
};

}  // namespace jorm_test
