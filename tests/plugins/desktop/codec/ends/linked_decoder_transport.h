#pragma once

#include <string>
#include <utility>

#include "decoder/decoder.h"
#include "fakes/capture_transport.h"
#include "forward_link.h"
#include "runtime/refc_obj.h"

// A decoder's transport that hands what the decoder sends on to its peer (an
// encoder's `received`, a socket) and otherwise is a capture_transport: it
// keeps the reports and allocates memory frames there, where the test reads
// them. The peer can be cut off, after which sends are only kept.
namespace ends_test {

class linked_decoder_transport final : public jorm::decoder::transport {
 public:
  using forward_fn = forward_link::forward_fn;

  explicit linked_decoder_transport(forward_fn forward = {})
      : m_capture(new jorm_test::capture_transport), m_link(std::move(forward)) {}

  jorm_test::capture_transport& capture() { return *m_capture; }
  void link(forward_fn forward) { m_link.link(std::move(forward)); }
  void cut() { m_link.cut(); }

  void send(const vopa::netbuf& bytes) override {
    m_capture->send(bytes);
    m_link.forward(bytes);
  }
  void close() override { m_capture->close(); }
  void record(const vopa::netbuf& bytes) override { m_capture->record(bytes); }
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> alloc_frame(const vopa_abi::Size& size, std::int32_t index,
                                                            vopa_abi::input_event_ifc* input) override {
    return m_capture->alloc_frame(size, index, input);
  }
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> reserved() override { return m_capture->reserved(); }
  void set_state(std::int32_t state) override { m_capture->set_state(state); }
  void set_visible_area(const vopa_abi::Rect& area) override { m_capture->set_visible_area(area); }
  void set_framebuffer_size(const vopa_abi::Size& size) override { m_capture->set_framebuffer_size(size); }
  void set_black_screen(bool on) override { m_capture->set_black_screen(on); }
  void set_desktop_driver(std::int32_t id) override { m_capture->set_desktop_driver(id); }
  void set_server_name(const std::string& name) override { m_capture->set_server_name(name); }
  void set_keyboard_flags(bool input_mode, bool unicode_keys, bool unicode_clipboard) override {
    m_capture->set_keyboard_flags(input_mode, unicode_keys, unicode_clipboard);
  }
  void set_clipboard_enabled(bool on) override { m_capture->set_clipboard_enabled(on); }
  void set_control_enabled(bool on) override { m_capture->set_control_enabled(on); }
  void fullscreen_event() override { m_capture->fullscreen_event(); }

 private:
  vopa::refc_obj<jorm_test::capture_transport> m_capture;
  forward_link m_link;
};

}  // namespace ends_test
