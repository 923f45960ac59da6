/*
 * Forwards pointer, key and visibility calls to the decoder's input target, and turns mouse
 * events, wheel turns and numbered key commands into such calls. Mouse events update a button mask
 * and a last point, which wheel clicks and the erase command reuse. Keys from a sequence or from
 * the derived class pass through send_key, which adds them to a running recording before they go
 * out. The events lock is recursive because these operations call each other; where the state lock
 * is needed too, it is taken second and held briefly.
 */
#include "decoder/input_proxy_impl.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/fmt.h"
#include "core/log_switches.h"
#include "decoder/hex_number.h"
#include "decoder/key_sequences.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"
#include "runtime/time_base.h"

namespace jorm {
namespace {

// Pointer-button bits of the stream's PointerEvent.
namespace pointer_buttons {
constexpr std::uint32_t left = 1 << 0;
constexpr std::uint32_t middle = 1 << 1;
constexpr std::uint32_t right = 1 << 2;
constexpr std::uint32_t wheel_up = 1 << 3;
constexpr std::uint32_t wheel_down = 1 << 4;
constexpr std::uint32_t whiteboard_draw = 1 << 5;
constexpr std::uint32_t whiteboard_erase = 1 << 6;
constexpr std::uint32_t whiteboard_stamp = 1 << 7;
}  // namespace pointer_buttons

constexpr std::uint32_t key_kind_keysym = 0;

// Qt buttons to Jorm button bits.
struct button_bit {
  std::uint32_t qt_button;
  std::uint32_t jorm_bit;
};
// Middle and right sit in opposite order on the two sides, so the bits cannot be copied: Qt's 0x02
// becomes 4 and its 0x04 becomes 2.
constexpr button_bit button_bits[] = {
    {0x01, pointer_buttons::left},    // Qt::LeftButton
    {0x04, pointer_buttons::middle},  // Qt::MiddleButton
    {0x02, pointer_buttons::right},   // Qt::RightButton
};

// The whiteboard's pointer modes.
constexpr std::uint32_t free_hand_buttons = pointer_buttons::whiteboard_draw;
constexpr std::uint32_t stamp_buttons =
    pointer_buttons::whiteboard_draw | pointer_buttons::whiteboard_stamp;

// One wheel click is 15 degrees, 120 eighths of a degree; a part of a click
// counts as a whole one.
std::uint32_t wheel_clicks(std::int32_t delta) {
  // Both divisions round up: 120 gives 15 degrees and 1 click, 121 gives 16 degrees and 2 clicks,
  // 0 gives none. Widening to 64 bits first keeps the absolute value of the lowest 32-bit delta
  // representable.
  const std::uint64_t d = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(delta)));
  const std::uint64_t degrees = (d + 7) / 8;
  return static_cast<std::uint32_t>((degrees + 14) / 15);
}

}  // namespace

input_proxy_impl::input_proxy_impl(std::shared_ptr<input_target> target)
    : m_target(std::move(target)) {}

input_proxy_impl::~input_proxy_impl() = default;

std::shared_ptr<input_target> input_proxy_impl::target() const {
  // The caller gets its own reference, so the target outlives a detach that happens during the
  // call, and the call itself runs without this lock.
  std::lock_guard<std::mutex> hold(m_lock);
  return m_target;
}

std::int32_t input_proxy_impl::level() { return vopa_abi::input_event_ifc::interface_level; }

std::int32_t input_proxy_impl::pointer(const vopa_abi::Point& position, std::int32_t buttons) {
  if (auto t = target()) {
    vopa::notify_sink("input_proxy_impl",
                      [&] { t->post_pointer(position, static_cast<std::uint32_t>(buttons)); });
  }
  return 0;
}

std::int32_t input_proxy_impl::key(std::uint32_t code, std::int32_t flags) {
  const auto f = static_cast<std::uint32_t>(flags);
  if (auto t = target()) {
    // Undoes the packing of send_key: flags 3 is method 1 with down set, flags 0 is method 0 with
    // down clear.
    vopa::notify_sink("input_proxy_impl", [&] { t->post_key(f >> 1, (f & 1) != 0, code); });
  }
  return 0;
}

std::int32_t input_proxy_impl::viewer_op_5(bool visible) {
  std::lock_guard<std::recursive_mutex> events(m_events);
  // Key releases go out before the target learns that the view is hidden.
  if (!visible) viewer_op_6(false);
  if (auto t = target()) vopa::notify_sink("input_proxy_impl", [&] { t->post_visible(visible); });
  return 0;
}

std::int32_t input_proxy_impl::viewer_op_6(bool focus) {
  std::lock_guard<std::recursive_mutex> events(m_events);
  if (!focus) unpress_all();
  return 0;
}

std::int32_t input_proxy_impl::viewer_op_7() {
  std::shared_ptr<input_target> dropped;
  {
    std::lock_guard<std::recursive_mutex> events(m_events);
    // This must come before the state lock is taken and the target is moved away: the releases it
    // sends fetch the target through target(), which takes that same non-recursive lock.
    viewer_op_5(false);
    std::lock_guard<std::mutex> hold(m_lock);
    dropped = std::move(m_target);
  }
  // The decoder's last reference may go here; never under the locks.
  dropped.reset();
  return 0;
}

std::int32_t input_proxy_impl::key_event(std::int32_t type, std::int32_t key,
                                         std::int32_t modifiers, const char* text) {
  return key_event_ext(type, key, modifiers, text, -1, -1);
}

std::int32_t input_proxy_impl::pointer_ext(std::int32_t type, const void* data,
                                           std::int32_t value) {
  std::lock_guard<std::recursive_mutex> events(m_events);
  mouse_qt(type, data, value);
  return 0;
}

std::int32_t input_proxy_impl::key_sequence(std::int32_t code) {
  std::lock_guard<std::recursive_mutex> events(m_events);
  ioctl(static_cast<std::uint32_t>(code));
  return 0;
}

std::int32_t input_proxy_impl::viewer_op_11() { return 0; }

std::int32_t input_proxy_impl::viewer_op_13(std::int32_t flags) {
  // Stored without the events lock, so a key event running on another thread may already see the
  // new flags at its next read.
  m_encoder_flags.store(static_cast<std::uint32_t>(flags));
  return 0;
}

void input_proxy_impl::send_key(std::uint32_t method, bool down, std::uint32_t key) {
  if (log_on(log_decoder_in_kbd)) {
    vopa::errlog("key_raw_")
        .log(0, vopa::format("meth=%1% down=%2% key=0x%3%", method, down ? 1 : 0, hex_number(key)));
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // An empty recording means that none is running; a running one holds at least its start time.
    // Each key event then appends three numbers: method, down, key.
    if (!m_recording.empty()) {
      m_recording.push_back(method);
      m_recording.push_back(down ? 1 : 0);
      m_recording.push_back(key);
    }
  }
  // The state lock is released by now because key() takes it again through target(). The parameter
  // named key hides the method, hence the explicit this.
  this->key(key, static_cast<std::int32_t>(method * 2 + (down ? 1 : 0)));
}

void input_proxy_impl::mouse_qt(std::int32_t type, const void* data, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  const std::uint32_t mask_before = m_button_mask;
  switch (type) {
    case vopa_abi::Pressed:
    case vopa_abi::DoubleClicked:
      for (const button_bit& b : button_bits) {
        if (v & b.qt_button) m_button_mask |= b.jorm_bit;
      }
      break;
    case vopa_abi::Released:
      // Either the buttons released, or (held-buttons mode) those still held.
      for (const button_bit& b : button_bits) {
        const bool named = (v & b.qt_button) != 0;
        // With left and right down the mask is 5. When left goes up, normal mode gets 0x01 and
        // clears the named button; held-buttons mode gets 0x02 and clears the buttons not named.
        // Both leave 4.
        if (named != m_held_buttons_mode) m_button_mask &= ~b.jorm_bit;
      }
      break;
    case vopa_abi::PositionChanged:
      break;
    case vopa_abi::Wheel:
      wheel(value);
      return;
    case vopa_abi::IoctlReleaseMouseButtonEQZero:
      // Nothing here switches this mode off again; it lasts as long as the proxy.
      m_held_buttons_mode = true;
      return;
    case vopa_abi::IoctlWhiteBoardClearFlags:
      m_extra_buttons = 0;
      return;
    case vopa_abi::IoctlWhiteBoardDrawFreeHand:
      // The mode bits are kept apart from the button mask, so releasing a mouse button does not
      // end the mode. They go out with later moves, buttons and wheel clicks until the clear
      // command.
      m_extra_buttons = free_hand_buttons;
      return;
    case vopa_abi::IoctlWhiteBoardStamp:
      m_extra_buttons = stamp_buttons;
      return;
    case vopa_abi::IoctlWhiteBoardErase:
      // Erase is a single event at the last point: its bit is stored nowhere, and the next pointer
      // event goes out without it.
      pointer(m_last_point,
              static_cast<std::int32_t>(m_button_mask | pointer_buttons::whiteboard_erase));
      return;
    default:
      vopa::errlog("mouse_qt").log(0, vopa::format("unknown type %1%", type));
      return;
  }
  // The position of a button or move event; without one the pointer stays.
  if (data != nullptr) std::memcpy(&m_last_point, data, sizeof m_last_point);
  pointer(m_last_point, static_cast<std::int32_t>(m_button_mask | m_extra_buttons));
  if (m_button_mask != mask_before && log_on(log_decoder_in_mouse)) {
    vopa::errlog("mouse_qt").log(0, vopa::format("mask %1%", m_button_mask));
  }
}

void input_proxy_impl::wheel(std::int32_t delta) {
  const std::uint32_t button = delta > 0 ? pointer_buttons::wheel_up : pointer_buttons::wheel_down;
  const std::uint32_t clicks = wheel_clicks(delta);
  // Clicks go where the pointer last was, not to the wheel event's own point.
  for (std::uint32_t i = 0; i < clicks; ++i) {
    // Each click is a press and a release of the wheel bit while the held buttons stay down: delta
    // -240 with left held sends 17, 1, 17, 1.
    pointer(m_last_point, static_cast<std::int32_t>(m_button_mask | button | m_extra_buttons));
    pointer(m_last_point, static_cast<std::int32_t>(m_button_mask | m_extra_buttons));
  }
}

void input_proxy_impl::ioctl(std::uint32_t code) {
  vopa::errlog log("input_proxy_impl");
  if (const special_sequence* sequence = find_key_sequence(code)) {
    log.log(0, sequence->log_text);
    // Keys still held would combine with those of the sequence, so they are released first.
    unpress_all();
    for (const sequence_key& k : sequence->keys) send_key(key_kind_keysym, k.down, k.keysym);
    return;
  }
  switch (code) {
    case vopa_abi::IoctlKeySeqRecordStart: {
      log.log(0, "seq recording start");
      // Releasing first lets the recording start with no key held. It also has to precede the
      // state lock, which send_key takes itself.
      unpress_all();
      std::lock_guard<std::mutex> hold(m_lock);
      m_recording.assign(1, static_cast<std::uint32_t>(vopa::absolute_time_t()));
      return;
    }
    case vopa_abi::IoctlKeySeqRecordStop:
      log.log(0, "seq recording stop");
      // The recording is still running here, so these releases become part of it and its presses
      // are not left open.
      unpress_all();
      stop_recording();
      return;
    case vopa_abi::IoctlKeySeqClear:
      log.log(0, "unpress");
      unpress_all();
      return;
    default:
      log.log(0, "unknown combo");
      return;
  }
}

void input_proxy_impl::stop_recording() {
  key_recording taken;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    taken.swap(m_recording);
  }
  // One start time and one event make four numbers; anything shorter holds no key event.
  if (taken.size() < 4) return;
  vopa::errlog log("input_proxy_impl");
  // Index 0 is the start time, so the triples begin at 1: with 7 numbers the loop visits 1 and 4.
  for (std::size_t i = 1; i + 3 <= taken.size(); i += 3) {
    log.log(0, vopa::format("method:%3% down:%2% key:0x%1%", hex_number(taken[i + 2]), taken[i + 1],
                            taken[i]));
  }
  log.log(0, vopa::format("recorded: [%1%]", recording_json(taken)));
}

}  // namespace jorm
