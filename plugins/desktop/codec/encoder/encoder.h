#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/change_tracker.h"
#include "core/encoder_settings.h"
#include "core/mem_buf.h"
#include "core/thread_executor.h"
#include "drivers/desktop_driver.h"
#include "drivers/desktop_frame.h"
#include "drivers/whiteboard_driver.h"
#include "encoder/encoder_ifc.h"
#include "image/rect.h"
#include "jpeg/jpeg_encoder.h"
#include "meters/cpu_meter.h"
#include "meters/rate_meter.h"
#include "netbuf/netbuf.h"
#include "pixels/pixel_format.h"
#include "pixels/pixel_translator.h"
#include "region/region.h"
#include "runtime/executor.h"
#include "runtime/refc_obj.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"
#include "streams/zlib_stream.h"
#include "zrle/zrle_bands.h"
#include "trackers/mouse_tracker.h"

namespace jorm {

// Where an encoder's work runs. The default is the encoder's own thread and
// the scheduler on the relative clock; tests drive both themselves.
struct encoder_runtime {
  // Empty: the encoder creates its own thread_executor.
  vopa::executor executor{nullptr, nullptr};
  // Runs job on the executor after delay_ms; empty: the scheduler.
  std::function<void(long long delay_ms, std::function<void()> job)> post_after;
};

// The sharing side of a screen stream: owns the desktop driver, speaks the
// server half of the protocol over its transport, turns the viewer's
// messages into input, clipboard and whiteboard actions, and sends screen
// updates when the viewer asks for them. It is its own output stream: flush
// hands what was written to the transport. Every public operation posts to
// the encoder's executor and returns at once; all work runs there.
class encoder : public encoder_ifc, public stream_out_nb {
 public:
  // The most unparsed viewer input held: a whole 1 MiB clipboard text and
  // room beside it. More fails the stream.
  static constexpr std::uint64_t max_input = 2u << 20;

  explicit encoder(vopa::refc_obj<encoder_ifc::transport> transport,
                   encoder_runtime runtime = {});
  ~encoder() override;

  // encoder_ifc
  void stop() override;
  void received(const vopa::netbuf& bytes) override;
  void set_settings(const encoder_settings& settings) override;
  void start() override;
  void initiate() override;
  void set_local_whiteboard(bool on) override;

  // stream_out: the collected bytes go to the transport as one batch.
  void flush() override;

  // The last reference may go on the encoder's own thread, which cannot
  // wait for itself to end: an encoder with its own thread is deleted on the
  // scheduler pool instead.
  bool release_hook() override;

  // The step of the handshake the encoder waits for.
  enum proto_step : int {
    proto_constructed = 0,
    proto_client_version = 1,
    proto_security_choice = 2,
    proto_client_init = 3,
    proto_client_messages = 4,
    proto_idle = 5,
  };

 private:
  // Tests read the encoder's state through this.
  friend struct encoder_probe;

  // The pseudo-encodings and encodings the client listed, as switches.
  struct client_capabilities {
    bool cursor_pos = false;         // -238
    bool cursor = false;             // -239
    bool focus_rect = false;         // -207
    bool unicode_keys = false;       // -159
    bool unicode_clipboard = false;  // -142
    bool pixel_format = false;       // -175
    bool update_options = false;     // -143
    bool back_buffer = false;        // 123
    bool accept_encodings = false;   // -140
    bool copy_rect = false;          // 1
    bool compact = false;            // version 3.9 agreed
  };

  // --- posting (encoder.cpp)
  // Runs task on the executor, holding a reference to the encoder.
  void post(std::function<void()> task);
  // The same after delay_ms milliseconds.
  void post_after(long long delay_ms, std::function<void()> task);

  // --- start, settings, stop (encoder.cpp)
  void do_start();
  void apply_settings(const encoder_settings& settings);
  // The id of monitor number `number`; empty outside the list.
  static std::string monitor_id(std::int32_t number);
  // Gives both whiteboards the screen area; missing ones are skipped.
  void whiteboards_set_area(const vopa_abi::Rect& area);
  void do_stop();
  void release_pressed_keys();

  // --- input and handshake (encoder_input.cpp)
  void handle_input(const vopa::netbuf& bytes);
  // Parses one step of the current state; throws jorm::incomplete when the
  // step's bytes are not all there.
  void parse_step(stream_in& in);
  void read_client_version(stream_in& in);
  void read_security_choice(stream_in& in);
  void read_client_init(stream_in& in);
  // The desktop name: domain, a backslash and the host name.
  static std::string desktop_name();
  // Stops after a protocol error: nothing more is parsed, the stream closes.
  void fail_input();

  // --- client messages (encoder_messages.cpp)
  void read_client_message(stream_in& in);
  void on_set_pixel_format(stream_in& in);
  void on_set_encodings(stream_in& in);
  void on_update_request(stream_in& in);
  void on_key_event(stream_in& in);
  void on_pointer_event(stream_in& in);
  void on_client_cut_text(stream_in& in);
  void recompute_capabilities();
  void key_event(bool down, std::uint16_t kind, std::uint32_t key);
  // The activity check of the first input of a batch.
  void check_user_active_once();
  void check_user_active();
  // The screen rectangle requests and pointer positions are held to: the
  // cached screen size, or the driver's area before the first frame.
  vopa_abi::Rect screen_rect() const;

  // --- update loop (encoder_update.cpp and the files beside it)
  // The context of one update's rectangles.
  struct rect_context {
    const pixel_translator* translator = nullptr;
    const unsigned char* pixel_base = nullptr;
    std::int64_t stride = 0;
    bool lossy = false;
    std::uint32_t jpeg_level = 0;
    std::uint64_t byte_budget = 0;  // 0: none
    change_tracker::sent sent;
  };
  void update_task();
  void schedule_update();
  void send_update();
  // Compares the frame's format, size and focus with the cached ones.
  void track_frame_info(desktop_frame& frame);
  // True when the rectangle was sent whole.
  bool encode_rect(rect_context& context, const vopa_abi::Rect& rect, std::int32_t encoding);
  void clear_drawn_cursor();

  // --- upd30: private declarations of the update loop (encoder_update.cpp ...)
  // The most rectangles one update carries: its count is a signed 16-bit
  // number at the viewer.
  static constexpr std::int32_t max_update_rects = 32767;
  static constexpr std::uint32_t update_options_reset = 1u << 1;
  static constexpr std::uint32_t update_options_driver = 1u << 4;
  // What one pass found due and how its writing went.
  struct update_plan {
    vopa_abi::Rect wanted{0, 0, -1, -1};
    Region clip;  // the requested region held to the screen
    std::int32_t due = 0;
    bool options = false;
    bool translators_rebuilt = false;
    bool shape_changed = false;
    bool position_changed = false;
    bool cursor_cleared = false;
    bool draw_cursor = false;
    bool changes_taken = false;
    bool have_changes = false;
    bool closing_due = false;
    bool in_frame_1 = false;
    change_tracker::update changes;
  };
  void retry_update(long long delay_ms);
  vopa::refc_obj<desktop_frame> grab_frame(const vopa_abi::Rect& wanted, bool& retried);
  void take_frame(desktop_frame& frame, update_plan& plan);
  void track_cursor(desktop_frame& frame, update_plan& plan);
  void clear_drawn_cursor(update_plan& plan);
  vopa_abi::Rect cursor_rect() const;
  void shape_changes(update_plan& plan);
  void write_update(desktop_frame* frame, update_plan& plan);
  void write_pseudo_rects(update_plan& plan);
  void write_cursor_shape();
  void write_copy_rects(update_plan& plan, rect_context& context);
  bool write_changed_rects(update_plan& plan, rect_context& context);
  void write_refresh_rects(update_plan& plan, rect_context& context);
  void write_update_end(update_plan& plan, rect_context& context);
  void write_drawn_cursor(rect_context& context);
  void encode_buffer_rect(rect_context& context, const vopa_abi::Rect& on_screen, const unsigned char* pixels,
                          std::int64_t stride);
  void write_plain_rect(const vopa_abi::Rect& r, std::int32_t encoding);
  void write_rect_header_signed(const vopa_abi::Rect& r, std::int32_t encoding);
  // The update's rectangles before its header, and how many were written.
  stream_out_nb m_update_rects;
  std::int32_t m_rects_written = 0;
  std::uint64_t m_update_start = 0;
  // A copy from frame 1 covered the cursor drawn into frame 0: the next
  // pass draws it again.
  bool m_redraw_cursor = false;
  // --- end of upd30's block

  // Links.
  vopa::refc_obj<encoder_ifc::transport> m_transport;
  std::unique_ptr<thread_executor> m_thread;  // null when the runtime gave an executor
  vopa::executor m_executor{nullptr, nullptr};
  std::function<void(long long, std::function<void()>)> m_post_after;
  vopa::refc_obj<desktop_driver> m_driver;
  vopa::refc_obj<whiteboard_driver> m_remote_whiteboard;  // kind 0
  vopa::refc_obj<whiteboard_driver> m_local_whiteboard;   // kind 1

  // Input side.
  vopa::netbuf m_input;
  std::uint64_t m_input_needed = 0;  // before its front message is read again
  std::atomic<std::int32_t> m_pending_batches{0};
  int m_proto_state = proto_constructed;
  // Stopped (by a protocol error or stop): input is dropped unread.
  bool m_input_closed = false;
  // The activity check has run for the current batch.
  bool m_activity_checked = false;

  // Client description.
  pixel_format m_client_format;
  std::set<std::int32_t> m_encodings;
  std::int32_t m_preferred_encoding = 0;  // 0, 16 or 19
  client_capabilities m_caps;
  // The area ServerInit announced (size at least 0).
  vopa_abi::Rect m_init_area{0, 0, 0, 0};

  // Requests for the update loop.
  Region m_requested;
  std::uint8_t m_request_jpeg_level = 0;  // the 3-bit parameter
  bool m_request_lossy = false;           // bit 5
  bool m_clear_encoders = false;
  bool m_send_pixel_format = false;
  bool m_rebuild_translators = false;
  bool m_send_unicode_flags = false;

  // Input state.
  bool m_local_user_active = false;
  std::set<std::uint32_t> m_pressed_keys;
  long long m_last_pointer_time = 0;
  vopa_abi::Point m_last_pointer_position;

  encoder_settings m_settings;
  bool m_started = false;
  unsigned m_hardware_threads = 1;
  std::unique_ptr<cpu_meter> m_thread_monitor;

  // Update loop state.
  bool m_update_scheduled = false;
  pixel_format m_server_format;
  std::int32_t m_screen_width = -1;
  std::int32_t m_screen_height = -1;
  vopa_abi::Rect m_focus_rect{0, 0, -1, -1};
  vopa_abi::Rect m_full_screen{0, 0, -1, -1};
  std::uint32_t m_capture_mode = 0;
  bool m_format_changed = false;
  bool m_size_changed = false;
  bool m_focus_changed = false;
  change_tracker m_tracker;
  pixel_translator m_frame_translator;
  pixel_translator m_cursor_translator;
  // Cursor state: the frame's pointer position and when it last changed,
  // the cursor image, the pixels under a cursor drawn into the image.
  vopa_abi::Point m_cursor_position;
  long long m_cursor_position_time = 0;
  cursor_record m_cursor;
  mem_buf m_under_cursor;
  bool m_cursor_drawn = false;
  vopa_abi::Rect m_drawn_rect{0, 0, -1, -1};
  std::uint32_t m_options_word = 2;
  int m_slow_grabs = 0;
  // One sample per event.
  rate_meter m_received_meter;      // bytes per input batch
  rate_meter m_grab_meter;          // ms per grab
  rate_meter m_analysis_meter;      // ms from the grab to the decision
  rate_meter m_encoding_meter;      // ms per update written
  rate_meter m_sent_meter;          // bytes per update
  rate_meter m_jpg_pixels_meter;    // pixels sent as JPG
  rate_meter m_other_pixels_meter;  // pixels of every other rectangle
  std::unique_ptr<jpeg_encoder> m_jpeg;  // created on first use
  zlib_holder m_deflater;                // created by the first ZRLE rectangle
  zrle_bands m_zrle_bands;               // tile buffers, reused by every rectangle
  std::uint64_t m_flushed_bytes = 0;     // bytes_written at the last flush
};

}  // namespace jorm
