#include "encoder/encoder.h"

namespace jorm {

encoder::encoder(vopa::refc_obj<encoder_ifc::transport> transport, encoder_runtime runtime)
    : m_transport(std::move(transport)),
      m_executor(runtime.executor),
      m_post_after(std::move(runtime.post_after)) {}
encoder::~encoder() = default;
void encoder::stop() {}
void encoder::received(const vopa::netbuf&) {}
void encoder::set_settings(const encoder_settings&) {}
void encoder::start() {}
void encoder::initiate() {}
void encoder::set_local_whiteboard(bool) {}
void encoder::flush() { stream_out_nb::flush(); }

}  // namespace jorm
