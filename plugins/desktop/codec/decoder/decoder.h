#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "image/rect.h"
#include "netbuf/netbuf.h"
#include "pixels/pixel_format.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/image_frame_presented.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "runtime/executor.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "runtime/queued_executor.h"
#include "runtime/refc_obj.h"
#include "streams/records.h"
#include "streams/stream_in.h"
#include "streams/stream_out_nb.h"
#include "streams/zlib_stream.h"
#include "transport/sink_i.h"
#include "transport/transport_rec_i.h"
#include "zrle/zrle_reader.h"

namespace jorm {

class clipboard_driver;
class jpeg_decoder;

// The viewer's end of the screen stream: it parses the server's messages as
// they arrive, runs the handshake, draws the rectangles of every update into
// the frames its transport allocates, and turns the viewer's requests, keys,
// pointer and clipboard into client messages. All its work runs one task at
// a time on its executor; the public operations only post.
//
// Files: decoder.cpp (construction, message loop, stop), decoder_handshake.cpp,
// decoder_messages.cpp, decoder_rects.cpp, decoder_frames.cpp,
// decoder_profile.cpp (post_pixel_request, get_id_text, apply_profile);
// decoder_requests.cpp, decoder_cursor.cpp, decoder_clipboard.cpp,
// decoder_stats.cpp (the other post_* operations, post_key, raw_key_event,
// unicode_keys_usable, the statistics, mouse_cursor and the private
// operations marked below); input_proxy.* (the input proxy and its block).
class decoder : public sink_i, public stream_out_nb {
 public:
  // What a decoder sends through and reports to: the viewing-side runner.
  class transport : public transport_rec_i {
   public:
    ~transport() override = default;
    // A frame of the given size for frame index 0 or 1, carrying the viewer's
    // input for frame 0 (input is null for frames of the back buffer); the
    // handle may be empty.
    virtual vopa_abi::refc_obj<vopa_abi::image_frame_ifc> alloc_frame(
        const vopa_abi::Size& size, std::int32_t index, vopa_abi::input_event_ifc* input) = 0;
    // Not called by the decoder.
    virtual vopa_abi::refc_obj<vopa_abi::image_frame_ifc> reserved() = 0;
    virtual void set_state(std::int32_t state) = 0;
    virtual void set_visible_area(const vopa_abi::Rect& area) = 0;
    virtual void set_framebuffer_size(const vopa_abi::Size& size) = 0;
    virtual void set_black_screen(bool on) = 0;
    virtual void set_desktop_driver(std::int32_t id) = 0;
    virtual void set_server_name(const std::string& name) = 0;
    virtual void set_keyboard_flags(bool input_mode, bool unicode_keys, bool unicode_clipboard) = 0;
    virtual void set_clipboard_enabled(bool on) = 0;
    virtual void set_control_enabled(bool on) = 0;
    // Not called by the decoder.
    virtual void fullscreen_event() = 0;
  };

  // The viewer's input for frame 0, a vopa_abi::input_event_ifc; defined in
  // decoder/input_proxy.h.
  class input_proxy;

  // Protocol states.
  enum proto_state : std::int32_t {
    state_version = 0,          // waiting for the server's ProtocolVersion
    state_security = 1,         // waiting for the security types
    state_security_result = 2,  // waiting for the security result
    state_server_init = 3,      // waiting for ServerInit
    state_message = 4,          // waiting for a message type
    state_update = 5,           // reading the rectangles of an update
    state_stopped = 6,
  };

  // The statistics, each a meter of the samples of the last 2 seconds.
  enum decoder_stats : std::int32_t {
    stat_received_bytes = 0,
    stat_send_bytes = 1,
    stat_update_waits = 2,
    stat_update_times = 3,
    stat_render_times = 4,
    stat_present_times = 5,
    stat_rect_times = 6,
    stat_fps = 7,
    stat_jpeg_pix = 8,
    stat_zrle_pix = 9,
    stat_count = 10,
  };

  // A cursor image: pixels 0xAARRGGBB (width x height x 4 bytes) and the
  // mask, (width + 7) / 8 bytes a row, most significant bit first.
  struct mouse_cursor_data {
    std::int32_t hot_x = 0;
    std::int32_t hot_y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> mask;
  };

  // The image a received cursor's pixels are decoded into (decode_raw's
  // target). Part of the decoder, not counted: only version, put_pixels,
  // get_buffer and present do anything (decoder_cursor.cpp).
  class mouse_cursor : public vopa_abi::image_frame_ifc, public mouse_cursor_data {
   public:
    std::int32_t add_ref() override;
    std::int32_t release() override;
    std::int32_t version() override;
    std::int32_t close() override;
    std::int32_t fill_rect(const vopa_abi::Rect& r, std::uint32_t pixel) override;
    std::int32_t put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels,
                            std::int32_t stride) override;
    std::int32_t copy_rect(const vopa_abi::Rect& source, const vopa_abi::Point& destination) override;
    std::int32_t copy_frame(const vopa_abi::Rect& r, vopa_abi::image_frame_ifc* other) override;
    std::int32_t present_simple() override;
    std::uint8_t* get_buffer() override;
    std::int32_t read_pixels(const vopa_abi::Rect& r, std::uint8_t* pixels, std::int32_t stride) override;
    std::int32_t set_display_flag(bool flag) override;
    std::int32_t set_cursor(const vopa_abi::Size& size, const vopa_abi::Point& hot_spot,
                            const void* pixels) override;
    std::int32_t present(vopa_abi::image_frame_presented* done) override;
  };

  // A row of get_id_text: {"id": name, "text": label}.
  using id_text_list = std::vector<std::map<std::string, std::string>>;

  // Limits on what a server may make the decoder hold.
  static constexpr std::int32_t max_side = 16384;                 // framebuffer side
  static constexpr std::uint64_t max_pixels = 64ull << 20;        // framebuffer area
  static constexpr std::int32_t max_cursor_side = 256;            // bigger cursors are skipped
  static constexpr std::size_t max_unparsed = std::size_t{64} << 20;  // bytes held unparsed
  static constexpr std::int32_t raw_strip_pixels = 16384;         // Raw strip buffer, at least

  // `target` is where the decoder's serial executor runs its tasks; the
  // codec's decoder pool unless a test drives its own.
  explicit decoder(vopa::refc_obj<transport> transport);
  decoder(vopa::refc_obj<transport> transport, vopa::executor target);
  ~decoder() override;
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;

  // --- sink_i: post the stop steps, or the message loop with these bytes.
  void stop() override;
  void received(const vopa::netbuf& bytes) override;

  // Sends what has been written since the last flush through the transport,
  // adding its size to the sent-bytes statistic.
  void flush() override;

  // --- operations of the viewing side (decoder_requests.cpp and its
  // neighbours, except post_pixel_request and get_id_text). All except the
  // readers post their work and return at once.
  virtual void post_key(std::uint32_t kind, bool down, std::uint32_t key);
  // Does nothing; the input proxy hands it every platform key event.
  virtual void raw_key_event(const std::array<std::uint32_t, 6>& event);
  // Input mode and the server's Unicode-keys flag are both set.
  virtual bool unicode_keys_usable();

  void post_request(bool incremental);
  // Applies the named quality profile on the executor (decoder_profile.cpp).
  void post_pixel_request(const std::string& profile);
  void post_focus_rect(const vopa_abi::Rect& rect);
  void post_pointer(const vopa_abi::Point& point, std::uint32_t buttons);
  void post_visible(bool visible);
  void post_input_mode(bool on);
  void post_control_enabled(bool on);
  void post_clipboard_enabled(bool on);
  void post_direct_keys(const std::string& text);

  // The labelled quality profiles, in table order (decoder_profile.cpp).
  static void get_id_text(id_text_list& list);
  // Statistics keys and their descriptions; the published values (on the
  // caller's thread) (decoder_stats.cpp).
  static void describe_statistics(std::map<std::string, std::string>& out);
  void read_statistics(std::map<std::string, std::int32_t>& out);

  // The current protocol state; for tests and the runner's logs.
  std::int32_t proto_state_value() const { return m_state.load(); }
  // Bytes received and not yet consumed; read it only while no task runs.
  int unparsed_size() const { return m_unparsed.size(); }

  // Posts f() to the executor, holding a reference to the decoder until it
  // has run. An executor that refuses the task drops it.
  template <class F>
  void post_task(F&& f);
  // The serial executor the decoder's own tasks run on: work posted there
  // runs one task at a time with the decoder's. It lives with the decoder,
  // so whoever posts through it holds a reference to the decoder.
  vopa::executor serial_executor() const { return m_executor.as_executor(); }

 private:
  class frame_presented;

  // --- message loop and handshake (decoder.cpp, decoder_handshake.cpp,
  // decoder_messages.cpp)
  void run_loop(vopa::netbuf bytes);
  void step(stream_in& in);
  void read_version(stream_in& in);
  void read_security_types(stream_in& in);
  void read_security_result(stream_in& in);
  void read_server_init(stream_in& in);
  void read_message(stream_in& in);
  void read_rect(stream_in& in);
  void finish_update();
  void read_colour_map(stream_in& in);
  // Sets the protocol state and reports it.
  void set_proto_state(std::int32_t state);
  void do_stop() noexcept;
  // Stops after a protocol error: the stream is closed and its buffer freed.
  void fail_stop() noexcept;

  // --- rectangles and frames (decoder_rects.cpp, decoder_frames.cpp)
  // Fails with "invalid update sizes" for a rectangle outside the
  // framebuffer; removes the cursor drawn into frame 0 where it overlaps.
  void check_rect(const vopa_abi::Rect& rect);
  void decode_raw(stream_in& in, const vopa_abi::Rect& rect, vopa_abi::image_frame_ifc& target);
  void decode_copy_rect(stream_in& in, const vopa_abi::Rect& rect);
  void decode_hextile(stream_in& in, const vopa_abi::Rect& rect);
  void decode_jpg(stream_in& in, const vopa_abi::Rect& rect);
  void decode_zrle(stream_in& in, const vopa_abi::Rect& rect);
  void handle_back_buffer(stream_in& in, const rect_header& header);
  void handle_desktop_size(const rect_header& header);
  void handle_pixel_format(stream_in& in);
  // Reads and drops a cursor too big to keep.
  void skip_cursor(stream_in& in, const rect_header& header);
  void alloc_frame(std::int32_t index, bool with_input);
  void present_frame();
  vopa_abi::image_frame_ifc& current_frame();
  // Takes a size from the sharer: at most max_side a side and max_pixels.
  static void check_framebuffer_size(std::uint32_t width, std::uint32_t height);
  // Posts add_stat to the executor (for frame_presented).
  void post_add_stat(decoder_stats stat, std::int64_t value);

  // --- quality profile (decoder_profile.cpp)
  void apply_profile(const std::string& name);

  // --- requests, cursor, clipboard, statistics (decoder_requests.cpp,
  // decoder_cursor.cpp, decoder_clipboard.cpp, decoder_stats.cpp)
  // Writes and sends a request batch in states 4 and 5.
  void send_request(bool incremental);
  // The request batch, written into the decoder's output (not flushed).
  void write_request_batch();
  // One update request delay_ms later (on the relative clock).
  void schedule_request(long long delay_ms);
  // The visible area: recomputes and reports it.
  void update_visible_area();
  void handle_focus_rect(const rect_header& header);
  void handle_unicode_keys(const rect_header& header);
  void handle_update_options(const rect_header& header);
  void handle_accept_encodings(stream_in& in);
  void handle_cursor_pos(const rect_header& header);
  // A cursor of at most max_cursor_side a side; true when it repeated the
  // current cursor.
  bool handle_cursor(stream_in& in, const rect_header& header);
  // The cursor drawn into an old frame: shown after each update and pointer
  // event, removed before anything that overlaps it is drawn.
  void show_cursor();
  void hide_cursor();
  // Whether a rectangle meets the cursor drawn into the frame.
  bool cursor_overlaps(const vopa_abi::Rect& rect) const;
  // The local-cursor flag of frame 0 (set_display_flag of frames version 3+).
  void update_local_cursor(bool force_local);
  void handle_server_cut_text(std::string text);
  void add_stat(decoder_stats stat, std::int64_t value);

  // --- requests, input, cursor, clipboard, statistics (decoder_requests.cpp,
  // decoder_cursor.cpp, decoder_clipboard.cpp, decoder_stats.cpp): req30 may
  // add small private declarations here.
  // The batch written into out; the decoder's own output flushes (sends) a
  // SetPixelFormat at once, a fresh one keeps the batch for one send.
  void write_request_batch(stream_out& out);
  // Flushes a fresh output and sends it, counting its size.
  void send_output(stream_out_nb& out);
  // A due request: sent when requests are enabled, otherwise kept pending.
  void request_due();
  void send_key(std::uint32_t kind, bool down, std::uint32_t key);
  void send_pointer(const vopa_abi::Point& point, std::uint32_t buttons);
  void report_keyboard_flags();
  void clear_clipboards();
  // A signed coordinate (hotspot, focus position) from the unsigned form the
  // rectangle header holds, as the reader's read_signed_coord maps it.
  static std::int32_t header_signed(std::int32_t raw, bool compact);
  // The scheduler task of the one delayed update request (after an empty or
  // cursor-only update); 0: none. It holds a reference to the decoder.
  long long m_request_task = 0;
  // unicode_keys_usable runs on the caller's thread: input mode and the
  // server's Unicode-keys flag, kept together by the executor.
  std::atomic<bool> m_unicode_keys_usable{false};
  // --- end of req30's block

  // --- input proxy (input_proxy.cpp): input30 may add small private
  // declarations here.
  // The proxy, created on first need with a reference to the decoder; the
  // same one is handed with every allocation of frame 0.
  vopa_abi::input_event_ifc* get_input_proxy();
  // Takes the proxy out of the decoder and detaches it (at stop).
  void detach_input_proxy() noexcept;
  // Hands a UnicodeKeys rectangle's encoder flags to the proxy, when it exists.
  void set_proxy_encoder_flags(std::uint32_t flags);
  // --- end of input30's block

  // Protocol.
  std::atomic<std::int32_t> m_state{state_version};
  std::int32_t m_update_left = 0;
  std::int32_t m_update_count = 0;
  std::int32_t m_server_minor = 0;  // of the agreed version 3.x
  bool m_compact = false;         // agreed
  bool m_update_compact = false;  // of the current update
  long long m_last_update_end = 0;
  long long m_update_start = 0;
  bool m_update_same_cursor = false;  // the update so far is one repeated cursor

  // Connection.
  vopa::refc_obj<transport> m_transport;
  vopa::netbuf m_unparsed;  // received, not yet consumed
  std::uint64_t m_unparsed_needed = 0;  // before its front message is read again
  vopa::queued_executor m_executor;
  std::string m_direct_keys;

  // Framebuffer.
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  std::array<vopa_abi::refc_obj<vopa_abi::image_frame_ifc>, 2> m_frames;
  std::int32_t m_current_frame = 0;
  bool m_frame_is_old = false;  // frame 0 below version 4: the decoder draws the cursor
  bool m_local_cursor = false;  // last given to frame 0

  // Pixels.
  pixel_format m_format;          // in use
  pixel_format m_pending_format;  // waiting to be sent; bpp 0: none
  bool m_server_confirms = false;
  zrle_colour_map m_colour_map{};
  std::unique_ptr<jpeg_decoder> m_jpeg;
  zlib_holder m_inflater;
  std::vector<std::uint32_t> m_strip;  // Raw conversion buffer

  // Requests.
  bool m_full_update = true;
  std::int32_t m_pending_encoding = 0;  // waiting to be sent; 0: none
  bool m_lossy = false;
  std::uint32_t m_jpeg_level = 0;
  bool m_requests_enabled = true;
  bool m_request_pending = false;
  std::int32_t m_backoff = 0;  // 0 to 10
  std::int32_t m_frames_awaiting = 0;
  vopa_abi::Rect m_focus_rect{0, 0, -1, -1};    // from the server; none: 0, 0, -1, -1
  vopa_abi::Rect m_visible_rect{0, 0, -1, -1};  // from the viewer
  vopa_abi::Rect m_visible_area{0, 0, -1, -1};  // last reported

  // Flags from the server and the viewer.
  bool m_server_unicode_clipboard = false;
  bool m_server_unicode_keys = false;
  bool m_input_mode = true;
  bool m_clipboard_enabled = true;
  bool m_control_enabled = true;
  bool m_black_screen = false;

  // Viewer input and cursor.
  vopa_abi::refc_obj<vopa_abi::input_event_ifc> m_input_proxy;  // an input_proxy
  mouse_cursor_data m_cursor;  // the current cursor
  mouse_cursor m_cursor_in;    // the cursor being received
  bool m_cursor_present = false;
  bool m_same_cursor_logged = false;
  vopa_abi::Point m_pointer{};   // last sent
  std::uint32_t m_buttons = 0;  // last mask sent
  bool m_cursor_shown = false;  // drawn into an old frame
  vopa_abi::Rect m_cursor_drawn{};
  std::vector<std::uint8_t> m_cursor_background;
  std::size_t m_cursor_background_offset = 0;
  std::atomic<std::int32_t> m_pointer_posted{0};

  // Clipboard: created when ServerInit arrives.
  vopa::refc_obj<clipboard_driver> m_clipboard;

  // Statistics: read_statistics runs on the caller's thread, so the meters
  // are guarded.
  struct stat_meter {
    struct sample {
      long long time_ms;
      std::int64_t value;
    };
    std::deque<sample> samples;
    std::int64_t sum = 0;
    std::int64_t max = 0;
  };
  std::mutex m_meters_lock;
  std::array<stat_meter, stat_count> m_meters;

  std::string m_server_name;
};

template <class F>
void decoder::post_task(F&& f) {
  struct job {
    vopa::refc_obj<decoder> self;
    std::decay_t<F> fn;
    void run() { fn(); }
  };
  // An executor refuses work only once the process is ending; that is logged.
  vopa::notify_sink("jorm_decoder", [&] {
    vopa::post_job(m_executor.as_executor(),
                   std::make_unique<job>(job{vopa::refc_obj<decoder>(this), std::forward<F>(f)}));
  });
}

}  // namespace jorm
