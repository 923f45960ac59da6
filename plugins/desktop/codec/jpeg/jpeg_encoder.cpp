#include "jpeg/jpeg_encoder.h"

#include <algorithm>
#include <cstdlib>

#include <jerror.h>

#include "base/exception.h"
#include "jpeg/jpeg_quality.h"
#include "jpeg/jpg_payload.h"
#include "log/errlog.h"
#include "pixels/pixel_format.h"
#include "streams/stream_out.h"

// libjpeg's own Huffman table builder (exported by the library, declared
// only in its private headers): code lengths from symbol frequencies.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace jorm {

// The destination's callbacks, with access to the encoder's image block.
struct jpeg_encoder_output {
  static constexpr std::size_t step = 8192;

  static jpeg_encoder& owner(j_compress_ptr info) {
    return *reinterpret_cast<jpeg_encoder::destination*>(info->dest)->owner;
  }

  // Grows the block to at least room bytes, keeping what it holds; no
  // exception may leave through libjpeg, so a failure is libjpeg's error.
  static void grow(j_compress_ptr info, jpeg_encoder& e, std::size_t room) {
    if (room <= e.m_room) return;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(e.m_image, room));
    if (grown == nullptr) ERREXIT(info, JERR_OUT_OF_MEMORY);
    e.m_image = grown;
    e.m_room = room;
  }

  static void start(j_compress_ptr info) {
    jpeg_encoder& e = owner(info);
    e.m_image_size = 0;
    e.m_offsets = {};
    grow(info, e, step);
    info->dest->next_output_byte = e.m_image;
    info->dest->free_in_buffer = e.m_room;
  }

  // Called when the whole block is full; the block doubles, so a large
  // image is not copied once per step.
  static boolean full(j_compress_ptr info) {
    jpeg_encoder& e = owner(info);
    const std::size_t used = e.m_room;
    grow(info, e, used * 2);
    info->dest->next_output_byte = e.m_image + used;
    info->dest->free_in_buffer = e.m_room - used;
    return TRUE;
  }

  static void end(j_compress_ptr info) {
    jpeg_encoder& e = owner(info);
    e.m_image_size = e.m_room - info->dest->free_in_buffer;
  }
};

namespace {

constexpr const char* encode_failure = "JPEG encode failure";
constexpr std::uint32_t rows_per_call = 8;
// Rectangles above this many pixels get Huffman tables of their own.
constexpr std::uint64_t optimize_above = 640;
// Images of this many bands of 16 rows or more and of more than
// sample_above pixels get sampled tables.
constexpr std::uint32_t band_rows = 16;
constexpr std::uint32_t sample_from_bands = 8;
constexpr std::uint64_t sample_above = 65536;
// How much less than a sampled symbol of the same code length a symbol
// only the standard tables know counts: 2^-absent_shift.
constexpr int absent_shift = 6;

J_COLOR_SPACE input_space(const pixel_format& f) {
  if (f.red_shift == 16 && f.green_shift == 8 && f.blue_shift == 0) return JCS_EXT_BGRX;
  if (f.red_shift == 0 && f.green_shift == 8 && f.blue_shift == 16) return JCS_EXT_RGBX;
  vopa::errlog("jpeg").log(0, "unknown input format");
  return JCS_EXT_BGRX;
}

std::uint32_t side(std::int32_t v) { return v < 0 ? 0 : static_cast<std::uint32_t>(v); }

}  // namespace

jpeg_encoder::jpeg_encoder() {
  m_destination.owner = this;
  m_destination.manager.init_destination = jpeg_encoder_output::start;
  m_destination.manager.empty_output_buffer = jpeg_encoder_output::full;
  m_destination.manager.term_destination = jpeg_encoder_output::end;
  jpeg_error_mgr* errors = m_trap.install();
  m_standard.err = errors;
  m_optimizing.err = errors;
  m_sampled.err = errors;
  // Creating a compressor fails only when libjpeg cannot allocate.
  if (JORM_JPEG_FAILED(m_trap)) {
    jpeg_destroy_compress(&m_standard);
    jpeg_destroy_compress(&m_optimizing);
    jpeg_destroy_compress(&m_sampled);
    throw vopa::exception(encode_failure);
  }
  jpeg_create_compress(&m_standard);
  jpeg_create_compress(&m_optimizing);
  jpeg_create_compress(&m_sampled);
  m_standard.dest = &m_destination.manager;
  m_optimizing.dest = &m_destination.manager;
  m_sampled.dest = &m_destination.manager;
}

jpeg_encoder::~jpeg_encoder() {
  jpeg_destroy_compress(&m_standard);
  jpeg_destroy_compress(&m_optimizing);
  jpeg_destroy_compress(&m_sampled);
  std::free(m_image);
}

void jpeg_encoder::compress(const std::uint8_t* base, std::int64_t stride,
                            const vopa_abi::Rect& r, int quality, int h_samp, int v_samp,
                            bool optimize, const pixel_format& input) {
  // Only 32-bit frames are compressed; any other size would be read past
  // its rows.
  if (input.bpp != 32) throw vopa::exception(encode_failure);
  const J_COLOR_SPACE space = input_space(input);
  m_image_size = 0;
  m_offsets = {};
  const jpeg_quality q{quality, h_samp, v_samp};
  const std::uint32_t bands = (side(r.height) + band_rows - 1) / band_rows;
  bool done = false;
  const bool large = std::uint64_t{side(r.width)} * side(r.height) > sample_above;
  if (!optimize) {
    done = run(m_standard, base, stride, r, q, tables::standard, space);
  } else if (bands < sample_from_bands || !large) {
    done = run(m_optimizing, base, stride, r, q, tables::optimized, space);
  } else {
    // A tall image gets the tables of a sample of its bands: one pass of
    // libjpeg over the sample and one over the image instead of two over
    // the image.
    const int step = bands >= 4 * sample_from_bands ? 8 : 4;
    done = run(m_optimizing, base, stride, r, q, tables::optimized, space, step);
    if (done) done = run(m_sampled, base, stride, r, q, tables::sampled, space);
  }
  if (!done) {
    m_image_size = 0;
    throw vopa::exception(encode_failure);
  }
  m_offsets = scan_jpeg_markers(m_image, m_image_size);
}

void jpeg_encoder::widen_sampled_tables() {
  // A symbol of code length n stands for a frequency of 2^(16 - n), which
  // gives back the sample's code lengths. Symbols the sample left out
  // (an area it did not see may have them) count far less, in the
  // proportions of libjpeg's standard tables, so they get long but not
  // hopeless codes.
  m_standard.in_color_space = JCS_EXT_BGRX;
  m_standard.input_components = 4;
  jpeg_set_defaults(&m_standard);
  const auto add_lengths = [](const JHUFF_TBL* table, long* freq, int shift) {
    int at = 0;
    for (int length = 1; length <= 16; ++length)
      for (int i = 0; i < table->bits[length]; ++i) {
        long& f = freq[table->huffval[at++]];
        f = std::max(f, std::max(1L, (1L << (16 - length)) >> shift));
      }
  };
  const auto widen = [&](const JHUFF_TBL* sample, const JHUFF_TBL* standard, JHUFF_TBL* to) {
    long freq[257] = {};
    add_lengths(standard, freq, absent_shift);
    add_lengths(sample, freq, 0);
    jpeg_gen_optimal_table(reinterpret_cast<j_compress_ptr>(&m_sampled), to, freq);
  };
  for (int t = 0; t < 2; ++t) {
    widen(m_optimizing.dc_huff_tbl_ptrs[t], m_standard.dc_huff_tbl_ptrs[t], &m_sampled_dc[t]);
    widen(m_optimizing.ac_huff_tbl_ptrs[t], m_standard.ac_huff_tbl_ptrs[t], &m_sampled_ac[t]);
  }
}

bool jpeg_encoder::run(jpeg_compress_struct& info, const std::uint8_t* base, std::int64_t stride,
                       const vopa_abi::Rect& r, const jpeg_quality& q, tables how, J_COLOR_SPACE space,
                       int step) {
  if (JORM_JPEG_FAILED(m_trap)) {
    jpeg_abort_compress(&info);
    return false;
  }
  // Inside the trap: building the tables may fail as libjpeg fails.
  if (how == tables::sampled) widen_sampled_tables();
  const std::uint32_t full_height = side(r.height);
  // The sample: every step-th whole band of 16 rows, from the middle of
  // each group of step bands on.
  const std::uint32_t sampled_bands = step > 1 ? full_height / band_rows / step : 0;
  const std::uint32_t height = step > 1 ? sampled_bands * band_rows : full_height;
  const auto source_row = [&](std::uint32_t row) {
    if (step <= 1) return row;
    const std::uint32_t band = row / band_rows;
    return (band * step + step / 2) * band_rows + row % band_rows;
  };
  info.image_width = side(r.width);
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, q.quality, TRUE);
  jpeg_set_colorspace(&info, JCS_YCbCr);
  info.dct_method = JDCT_IFAST;
  info.comp_info[0].h_samp_factor = q.h_samp;
  info.comp_info[0].v_samp_factor = q.v_samp;
  for (int c = 1; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  info.optimize_coding = how == tables::optimized ? TRUE : FALSE;
  if (how == tables::sampled) {
    for (int t = 0; t < 2; ++t) {
      *info.dc_huff_tbl_ptrs[t] = m_sampled_dc[t];
      *info.ac_huff_tbl_ptrs[t] = m_sampled_ac[t];
    }
  }
  // Every image carries all its tables: the receiver keeps the header
  // pieces, not libjpeg's memory of what it wrote before (this libjpeg
  // leaves its standard Huffman tables out unless told).
  jpeg_start_compress(&info, TRUE);
  const std::uint8_t* first = base + std::ptrdiff_t{r.left} * 4 + std::ptrdiff_t{r.top} * stride;
  JSAMPROW rows[rows_per_call];
  while (info.next_scanline < height) {
    const std::uint32_t top = info.next_scanline;
    const std::uint32_t count = height - top < rows_per_call ? height - top : rows_per_call;
    for (std::uint32_t i = 0; i < count; ++i) {
      rows[i] = const_cast<JSAMPROW>(first + std::ptrdiff_t{source_row(top + i)} * stride);
    }
    jpeg_write_scanlines(&info, rows, count);
  }
  jpeg_finish_compress(&info);
  return true;
}

jpg_rect jpeg_encoder::prepare(const std::uint8_t* base, std::int64_t stride,
                               const vopa_abi::Rect& r, std::uint32_t level, bool viewer_16bit,
                               const pixel_format& input) {
  jpg_rect out;
  out.optimized = std::uint64_t{side(r.width)} * side(r.height) > optimize_above;
  const jpeg_quality q = jpeg_quality_for_level(level, viewer_16bit);
  compress(base, stride, r, q.quality, q.h_samp, q.v_samp, out.optimized, input);
  if (m_offsets.dht == 0 || m_offsets.sos <= m_offsets.dht || m_offsets.sof_height == 0 ||
      m_offsets.sof_height + 4 > m_offsets.dht) {
    throw vopa::exception(encode_failure);
  }
  out.key = q.key();
  using namespace jpg_payload;
  const piece_mode first = out.key == m_last_key ? use_cached : cache;
  const piece_mode second = out.optimized ? single : m_tables_sent ? use_cached : cache;
  out.flags = flags(first, second);
  if (first != use_cached) out.first_length = m_offsets.dht;
  if (second != use_cached) out.second_length = m_offsets.sos - m_offsets.dht;
  out.data_length = static_cast<std::uint32_t>(m_image_size - m_offsets.sos);
  return out;
}

void jpeg_encoder::write(stream_out& out, const vopa_abi::Rect& r, const jpg_rect& prepared) {
  m_last_key = prepared.key;
  if (!prepared.optimized) m_tables_sent = true;
  out.write_rect_header(r, jpg_payload::encoding);
  out.write_u8(prepared.flags);
  if (jpg_payload::first_mode(prepared.flags) != jpg_payload::use_cached) {
    out.write_compact_u32(prepared.first_length);
    out.write_bytes(m_image, prepared.first_length);
    out.write_compact_u32(m_offsets.sof_height);
  }
  if (jpg_payload::second_mode(prepared.flags) != jpg_payload::use_cached) {
    out.write_compact_u32(prepared.second_length);
    out.write_bytes(m_image + m_offsets.dht, prepared.second_length);
  }
  out.write_compact_u32(prepared.data_length);
  out.write_bytes(m_image + m_offsets.sos, prepared.data_length);
}

}  // namespace jorm
