/*
 * Carries the ServerInit body between a stream and a server_init, with reader and writer taking
 * width, height, pixel format and name in the same order.
 */
#include "pixels/server_init.h"

namespace jorm {

void read_server_init(stream_in& in, server_init& out) {
  const std::uint32_t width = in.read_coord();
  const std::uint32_t height = in.read_coord();
  const pixel_format format = read_pixel_format(in);
  std::string name = in.read_string(max_name);
  // Assigned only after all four reads, so one that throws leaves out unchanged.
  out.width = width;
  out.height = height;
  out.format = format;
  out.name = std::move(name);
}

void write_server_init(stream_out& out, const server_init& init) {
  out.write_coord(init.width);
  out.write_coord(init.height);
  write_pixel_format(out, init.format);
  out.write_string(init.name);
}

}  // namespace jorm
