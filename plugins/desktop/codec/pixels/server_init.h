#pragma once

#include <cstdint>
#include <string>

#include "pixels/pixel_format.h"
#include "streams/stream_in.h"
#include "streams/stream_out.h"

namespace jorm {

// The body of ServerInit: framebuffer size, the server's pixel format and its
// name (at most max_name bytes are kept). Always in the plain form.
struct server_init {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  pixel_format format;
  std::string name;
};

void read_server_init(stream_in& in, server_init& out);
void write_server_init(stream_out& out, const server_init& init);

}  // namespace jorm
