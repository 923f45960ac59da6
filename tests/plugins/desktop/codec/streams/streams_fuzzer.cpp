// A peer's bytes through every reader of the byte streams, the pixel-format
// record and a compressed block: reading the bytes whole and as they arrive
// in pieces gives the same values and the same end, and what a reader
// returns reads back the same after writing it.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "pixels/pixel_format.h"
#include "pixels/server_init.h"
#include "streams/incomplete.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_in_zip.h"
#include "streams/stream_out_nb.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

struct outcome {
  std::vector<std::string> values;
  bool failed = false;
  std::string left;
  bool operator==(const outcome&) const = default;
};

// The compressed blocks of one input share an inflater, as a connection's do.
struct session {
  jorm::zlib_holder inflater;
};

std::string text(std::uint64_t v) { return std::to_string(v); }
std::string text(const vopa_abi::Rect& r) {
  return text(r.left) + "," + text(r.top) + "," + text(r.width) + "," + text(r.height);
}

// Writes with the reader's form and reads back.
template <class Write, class Read>
void round_trip(bool compact, Write write, Read read) {
  jorm::stream_out_nb out;
  out.set_compact(compact);
  write(out);
  out.flush();
  jorm::stream_in_nb in(&out.output());
  in.set_compact(compact);
  read(in);
  if (in.release()) __builtin_trap();
}

constexpr std::uint64_t inflate_limit = 1 << 20;

// One message: an op byte (bit 7 the compact flag, the rest which reader)
// and what that reader takes.
void read_one(jorm::stream_in& in, session& s, outcome& out) {
  const std::uint8_t op = in.read_u8();
  const bool compact = (op & 0x80) != 0;
  in.set_compact(compact);
  switch ((op & 0x7F) % 20) {
    case 0: out.values.push_back(text(in.read_u16())); break;
    case 1: out.values.push_back(text(in.read_u32())); break;
    case 2: {
      const std::uint32_t v = in.read_compact_u32();
      round_trip(compact, [&](auto& o) { o.write_compact_u32(v); },
                 [&](auto& i) { if (i.read_compact_u32() != v) __builtin_trap(); });
      out.values.push_back(text(v));
      break;
    }
    case 3: {
      const std::uint32_t v = in.read_coord();
      if (v > jorm::max_coord) __builtin_trap();
      round_trip(compact, [&](auto& o) { o.write_coord(v); },
                 [&](auto& i) { if (i.read_coord() != v) __builtin_trap(); });
      out.values.push_back(text(v));
      break;
    }
    case 4: {
      const std::int32_t v = in.read_signed_coord();
      if (v < -32768 || v > 32767) __builtin_trap();
      out.values.push_back(std::to_string(v));
      break;
    }
    case 5: {
      const std::string v = in.read_string(jorm::max_name);
      if (v.size() > jorm::max_name) __builtin_trap();
      out.values.push_back(v);
      break;
    }
    case 6: {
      int major = -1, minor = -1;
      in.read_version(major, minor);
      out.values.push_back(std::to_string(major) + "." + std::to_string(minor));
      break;
    }
    case 7: {
      const jorm::rect_header h = in.read_rect_header();
      round_trip(compact, [&](auto& o) { o.write_rect_header(h.rect, h.encoding); },
                 [&](auto& i) {
                   const jorm::rect_header back = i.read_rect_header();
                   if (text(back.rect) != text(h.rect) || back.encoding != h.encoding) __builtin_trap();
                 });
      out.values.push_back(text(h.rect) + ":" + std::to_string(h.encoding));
      break;
    }
    case 8: {
      const vopa_abi::Point p = in.read_point();
      out.values.push_back(text(p.x) + "," + text(p.y));
      break;
    }
    case 9: {
      jorm::set_encodings e;
      in.read_set_encodings(e);
      if (e.count > jorm::max_encodings) __builtin_trap();
      out.values.push_back("enc" + text(e.count));
      break;
    }
    case 10: {
      jorm::update_request r;
      in.read_update_request(r);
      out.values.push_back(text(r.rect) + (r.incremental ? "i" : "") + text(r.jpeg_level));
      break;
    }
    case 11: {
      jorm::update_header h;
      in.read_update_header(h);
      out.values.push_back("update" + std::to_string(h.count) + (in.compact() ? "c" : ""));
      break;
    }
    case 12: {
      jorm::colour_map_update m;
      in.read_colour_map_entries(m);
      if (m.count > jorm::colour_map_size || (m.count > 0 && m.first + m.count > jorm::colour_map_size))
        __builtin_trap();
      out.values.push_back("map" + text(m.first) + "+" + text(m.count));
      break;
    }
    case 13: {
      const std::string t = in.read_cut_text();
      if (t.size() > jorm::max_cut_text) __builtin_trap();
      out.values.push_back(t);
      break;
    }
    case 14: in.read_console_buffer(); out.values.push_back("console"); break;
    case 15: {
      const jorm::pixel_format f = jorm::read_pixel_format(in);
      round_trip(false, [&](auto& o) { jorm::write_pixel_format(o, f); },
                 [&](auto& i) { if (!jorm::pixel_format_equal(jorm::read_pixel_format(i), f)) __builtin_trap(); });
      out.values.push_back("pf" + text(static_cast<std::uint32_t>(f.bpp)));
      break;
    }
    case 16: {
      jorm::server_init init;
      jorm::read_server_init(in, init);
      out.values.push_back(text(init.width) + "x" + text(init.height) + init.name);
      break;
    }
    case 17: {
      // A compressed block: inflated once it has wholly arrived, then read to
      // its end; running out inside it ends the block, not the message.
      jorm::stream_in_zip zip(in, s.inflater, inflate_limit);
      zip.inflate_pending(0);
      std::string inflated;
      try {
        for (;;) {
          inflated += text(zip.read_compact_u32()) + " ";
          inflated += text(zip.read_rect()) + " ";
        }
      } catch (const jorm::incomplete&) {
      }
      out.values.push_back("zip:" + inflated);
      break;
    }
    case 18: {
      char bytes[7];
      in.read_bytes(bytes, sizeof bytes);
      out.values.push_back(std::string(bytes, sizeof bytes));
      break;
    }
    default: in.skip(in.read_u8()); out.values.push_back("skip"); break;
  }
}

// Takes whole messages from the front of the bytes, as a decoder does.
bool take(std::string& bytes, outcome& out, session& s) {
  vopa::netbuf buffer = vopa::netbuf::from_string(bytes);
  jorm::stream_in_nb in(&buffer);
  bool going = true;
  try {
    while (in.release()) read_one(in, s, out);
  } catch (const jorm::incomplete&) {
  } catch (const vopa::exception&) {
    out.failed = true;
    going = false;
  }
  bytes = buffer.to_string();
  return going;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  session whole_session, pieces_session;
  bool first = true;
  const auto [whole, pieces] = qor::fuzz::whole_and_in_pieces<outcome>(
      data, size, [&](std::string& bytes, outcome& out) {
        // The first call reads the whole input, the rest its pieces.
        session& s = first ? whole_session : pieces_session;
        first = false;
        return take(bytes, out, s);
      });
  if (!(whole == pieces)) __builtin_trap();
  return 0;
}
