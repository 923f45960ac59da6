#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "decoder/input_proxy.h"
#include "decoder/input_target.h"
#include "decoder/key_recording.h"
#include "plugin_abi/self_counted.h"

namespace jorm {

// The host-facing half of the input proxy: pointer and whiteboard events,
// the special key sequences, key recording and the hold on the decoder. The
// translation of Qt key events is input_proxy_qt's.
//
// The host calls it on its GUI thread; the decoder calls detach and
// set_encoder_flags from its own thread. Every operation that reads or
// changes the key and pointer state holds the events lock for its length,
// so a detach from the decoder's thread never meets a key event half done.
class input_proxy_impl : public plugin_abi::self_counted<decoder::input_proxy> {
 public:
  input_proxy_impl(const input_proxy_impl&) = delete;
  input_proxy_impl& operator=(const input_proxy_impl&) = delete;

  // Interface level 5.
  std::int32_t level() override;
  // The Jorm button mask and point, unchanged, to the decoder.
  std::int32_t pointer(const vopa_abi::Point& position, std::int32_t buttons) override;
  // flags bit 0 down, the rest the key method (0 keysym, 1 Unicode).
  std::int32_t key(std::uint32_t code, std::int32_t flags) override;
  std::int32_t viewer_op_5(bool visible) override;  // set_visible
  std::int32_t viewer_op_6(bool focus) override;    // set_focus
  std::int32_t viewer_op_7() override;              // detach
  // A Qt key event without its native codes.
  std::int32_t key_event(std::int32_t type, std::int32_t key, std::int32_t modifiers,
                         const char* text) override;
  // A Qt mouse event: data is the pointer position (types 2 to 5), value the
  // Qt buttons or the wheel's angle delta.
  std::int32_t pointer_ext(std::int32_t type, const void* data, std::int32_t value) override;
  std::int32_t key_sequence(std::int32_t code) override;   // ioctl
  std::int32_t viewer_op_11() override;                    // reserved: nothing
  std::int32_t viewer_op_13(std::int32_t flags) override;  // set_encoder_flags

  // Releases every key this viewer holds down on the remote side.
  virtual void unpress_all() = 0;

 protected:
  explicit input_proxy_impl(std::shared_ptr<input_target> target);
  ~input_proxy_impl() override;

  // One key event out, recorded while a recording runs.
  void send_key(std::uint32_t method, bool down, std::uint32_t key);
  // The decoder side; null once detached.
  std::shared_ptr<input_target> target() const;
  std::uint32_t encoder_flags() const { return m_encoder_flags.load(); }
  std::recursive_mutex& events_lock() { return m_events; }

 private:
  void mouse_qt(std::int32_t type, const void* data, std::int32_t value);
  void wheel(std::int32_t delta);
  void ioctl(std::uint32_t code);
  void stop_recording();

  std::recursive_mutex m_events;
  mutable std::mutex m_lock;  // the target and the recording
  std::shared_ptr<input_target> m_target;
  key_recording m_recording;
  std::atomic<std::uint32_t> m_encoder_flags{0};

  // Pointer state, in Jorm button bits.
  std::uint32_t m_button_mask = 0;
  bool m_held_buttons_mode = false;   // Released names the buttons still held
  std::uint32_t m_extra_buttons = 0;  // whiteboard mode bits
  vopa_abi::Point m_last_point{};
};

}  // namespace jorm
