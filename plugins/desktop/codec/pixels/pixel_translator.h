#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/rect.h"
#include "pixels/colour_map.h"
#include "pixels/pixel_format.h"
#include "streams/records.h"

namespace jorm {

// Turns pixels of one format into another. `init` chooses a routine and
// builds its lookup tables once per pair of formats, so translating is one
// table lookup (or three and a sum) per pixel.
class pixel_translator {
 public:
  // One routine per pair of pixel sizes: for each of height rows, width
  // pixels; strides in pixels.
  using routine = void (*)(const void* table, const pixel_format& in, const void* src,
                           std::int64_t src_stride, const pixel_format& out, void* dst,
                           std::int64_t dst_stride, int width, int height);

  // Both formats the default one, no routine.
  pixel_translator();
  pixel_translator(const pixel_translator&) = delete;
  pixel_translator& operator=(const pixel_translator&) = delete;
  ~pixel_translator();

  // The colour source is the colour map of a colour-mapped input (may be
  // null); the cube, when given, is what a colour-mapped output maps into,
  // else a 6 x 6 x 6 cube of the translator's own, announced as a pending
  // colour-map update. Throws vopa::exception on formats it cannot
  // translate; the routine stays none then.
  void init(const pixel_format& in, const ColorMap* colour_source, const pixel_format& out,
            const ColorCube* cube);
  // Throws vopa::exception, as init would, when no input translates into
  // this format: one check_pixel_format refuses, or a colour map at other
  // than 8 bits per pixel. A peer's format is checked with it on arrival,
  // so it fails the same way however its bytes came.
  static void check_output(const pixel_format& out);
  // Colours from `first` on of a colour-mapped input changed (count 0: all
  // up to 2^depth). A pending update holds at most the indexes below 256.
  void set_colour_map(std::uint32_t first, std::uint32_t count, const ColorMap* colour_source);

  // The rectangle's pixels from the source (its top-left pixel at
  // base + y x stride + x x bytes per pixel) to the destination's first byte
  // on, rows `dst_stride` bytes apart.
  void translate_rect(const void* src_base, std::int64_t src_stride, const vopa_abi::Rect& rect,
                      void* dst, std::int64_t dst_stride) const;
  // n consecutive pixels; throws vopa::exception when either buffer is too
  // short for them.
  void translate_run(const void* src, std::size_t src_length, void* dst, std::size_t dst_length,
                     std::size_t n) const;

  bool ready() const { return m_routine != nullptr; }
  const pixel_format& input_format() const { return m_in; }
  const pixel_format& output_format() const { return m_out; }

  // The colour-map message for the peer that init or set_colour_map left,
  // or null; taking it leaves none.
  const colour_map_update* pending_update() const { return m_pending.get(); }
  std::unique_ptr<colour_map_update> take_pending_update() { return std::move(m_pending); }

 private:
  void build_t1();
  void build_t2();
  void build_t3(const ColorMap* colour_source);
  void build_t4(const ColorCube& cube);
  void build_t5(const ColorCube& cube);
  void build_t6(const ColorMap* colour_source, const ColorCube& cube);
  void* new_table(std::size_t entries, std::size_t entry_size);

  pixel_format m_in;
  pixel_format m_out;
  std::unique_ptr<std::uint8_t[]> m_table;
  routine m_routine = nullptr;
  const ColorCube* m_cube = nullptr;
  std::unique_ptr<colour_map_update> m_pending;
};

}  // namespace jorm
