/*
 * Turns pixels of one format into another by table lookup. init checks both formats, builds the
 * table the pair needs and picks a routine; translate_rect and translate_run then hand that
 * routine the table, the pixels and the strides. Scaling and output byte order are settled while a
 * table is filled, so the loop over the pixels only has to index. After a refused init there is no
 * routine, and translating does nothing. For colour-mapped input, set_colour_map renews what
 * depends on the map: the table, or the pending update for the peer.
 */
#include "pixels/pixel_translator.h"

#include <cstring>

#include "base/exception.h"

namespace jorm {

namespace {

// Reverses the bytes of a 16-bit or 32-bit value; a single byte has no order and comes back
// unchanged.
template <class T>
T swapped(T v) {
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  else return v;
}

// An entry in the output's byte order.
template <class T>
T in_output_order(std::uint32_t v, const pixel_format& out) {
  // Narrowed before swapping: swapping the 32-bit value first would move a 16-bit entry's bytes
  // into the half that the cast drops.
  const T entry = static_cast<T>(v);
  return out.big_endian != native_big_endian ? swapped(entry) : entry;
}

// Rows of `width` pixels, strides in pixels. Pixels are loaded and stored
// with memcpy: a source or destination row need not be aligned.
template <class In, class Out, class Pixel>
void each_row(const void* src, std::int64_t src_stride, void* dst, std::int64_t dst_stride,
              int width, int height, Pixel pixel) {
  auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = s;
    std::uint8_t* to = d;
    for (int x = 0; x < width; ++x) {
      In p;
      std::memcpy(&p, from, sizeof p);
      const Out o = pixel(p);
      std::memcpy(to, &o, sizeof o);
      from += sizeof(In);
      to += sizeof(Out);
    }
    // Rows advance by the stride and not by the pixels just handled, so padding after a row is
    // skipped in the source and left alone in the destination.
    s += src_stride * static_cast<std::int64_t>(sizeof(In));
    d += dst_stride * static_cast<std::int64_t>(sizeof(Out));
  }
}

// The table and the formats are unnamed because a copy needs none of them; they are there so that
// the signature matches the other routines.
template <class Out>
void copy_rows(const void*, const pixel_format&, const void* src, std::int64_t src_stride,
               const pixel_format&, void* dst, std::int64_t dst_stride, int width, int height) {
  auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  const std::size_t row = static_cast<std::size_t>(width) * sizeof(Out);
  for (int y = 0; y < height; ++y) {
    std::memcpy(d, s, row);
    s += src_stride * static_cast<std::int64_t>(sizeof(Out));
    d += dst_stride * static_cast<std::int64_t>(sizeof(Out));
  }
}

// The whole input pixel is the index, so the table must hold an entry for every value of In: 256
// for 8 bits, 65536 for 16.
template <class In, class Out>
void single_table(const void* table, const pixel_format&, const void* src, std::int64_t src_stride,
                  const pixel_format&, void* dst, std::int64_t dst_stride, int width, int height) {
  const Out* t = static_cast<const Out*>(table);
  each_row<In, Out>(src, src_stride, dst, dst_stride, width, height, [t](In p) { return t[p]; });
}

// The table holds the red, green and blue parts back to back, each with its input maximum + 1
// entries, in the order build_t2 writes them. Entries are already shifted and in the output's byte
// order.
template <class Out>
void three_tables(const void* table, const pixel_format& in, const void* src,
                  std::int64_t src_stride, const pixel_format&, void* dst, std::int64_t dst_stride,
                  int width, int height) {
  const Out* red = static_cast<const Out*>(table);
  const Out* green = red + in.red_max + 1;
  const Out* blue = green + in.green_max + 1;
  const std::uint32_t rs = in.red_shift, gs = in.green_shift, bs = in.blue_shift;
  const std::uint32_t rm = in.red_max, gm = in.green_max, bm = in.blue_max;
  each_row<std::uint32_t, Out>(src, src_stride, dst, dst_stride, width, height,
                               [=](std::uint32_t p) {
                                 // Output channels in separate bits add up without carries, even
                                 // when swapped. From 8-bit channels to 5-6-5, 0xFF8040 gives
                                 // 0xF800 + 0x0400 + 0x0008 = 0xFC08.
                                 return static_cast<Out>(red[(p >> rs) & rm] + green[(p >> gs) & gm] +
                                                         blue[(p >> bs) & bm]);
                               });
}

// Uses the layout of build_t5: three parts of 32-bit cell offsets, then one byte per cube cell.
// The three offsets add up to a cell, and the byte there is the output pixel.
void three_tables_to_cube(const void* table, const pixel_format& in, const void* src,
                          std::int64_t src_stride, const pixel_format&, void* dst,
                          std::int64_t dst_stride, int width, int height) {
  const auto* red = static_cast<const std::uint32_t*>(table);
  const std::uint32_t* green = red + in.red_max + 1;
  const std::uint32_t* blue = green + in.green_max + 1;
  const auto* cube = reinterpret_cast<const std::uint8_t*>(blue + in.blue_max + 1);
  const std::uint32_t rs = in.red_shift, gs = in.green_shift, bs = in.blue_shift;
  const std::uint32_t rm = in.red_max, gm = in.green_max, bm = in.blue_max;
  each_row<std::uint32_t, std::uint8_t>(
      src, src_stride, dst, dst_stride, width, height, [=](std::uint32_t p) {
        // In a 6 x 6 x 6 cube, pixel 0xFF8000 with red at bit 16 adds 5 * 36, 3 * 6 and 0, which
        // is cell 198.
        return cube[red[(p >> rs) & rm] + green[(p >> gs) & gm] + blue[(p >> bs) & bm]];
      });
}

// The default case stands for 32 bits; init has refused other widths before a routine is chosen.
template <class In>
pixel_translator::routine single_for(std::int32_t out_bpp) {
  switch (out_bpp) {
    case 8: return single_table<In, std::uint8_t>;
    case 16: return single_table<In, std::uint16_t>;
    default: return single_table<In, std::uint32_t>;
  }
}

// Input is 8 or 16 bits here. init sends 32-bit true colour to the three-part tables, as a single
// table would need 2^32 entries.
pixel_translator::routine single_routine(std::int32_t in_bpp, std::int32_t out_bpp) {
  return in_bpp == 8 ? single_for<std::uint8_t>(out_bpp) : single_for<std::uint16_t>(out_bpp);
}

pixel_translator::routine copy_routine(std::int32_t bpp) {
  switch (bpp) {
    case 8: return copy_rows<std::uint8_t>;
    case 16: return copy_rows<std::uint16_t>;
    default: return copy_rows<std::uint32_t>;
  }
}

pixel_translator::routine three_table_routine(std::int32_t out_bpp) {
  switch (out_bpp) {
    case 8: return three_tables<std::uint8_t>;
    case 16: return three_tables<std::uint16_t>;
    default: return three_tables<std::uint32_t>;
  }
}

// The value of one channel of an input pixel, scaled to 0..n - 1 (or to
// 0..out_max): (value x n_minus_1 + half) / max.
std::uint32_t scaled(std::uint32_t p, std::uint32_t shift, std::uint32_t max, std::uint32_t half,
                     std::uint32_t to_max) {
  const std::uint64_t v = (p >> shift) & max;
  // Adding half rounds to nearest and still maps the top value to the top: from maximum 31 to 255,
  // 16 gives 4095 / 31 = 132 and 31 gives 255.
  return static_cast<std::uint32_t>((v * to_max + half) / max);
}

// A 16-bit colour component scaled to 0..to_max.
std::uint32_t from_component(std::uint16_t c, std::uint32_t to_max) {
  // 32767 is half of the divisor, rounded down, so this rounds to nearest. It undoes
  // ColorCube::lookup: 13107 with to_max 5 gives 98302 / 65535 = 1.
  return static_cast<std::uint32_t>((std::uint64_t{to_max} * c + 32767) / 65535);
}

struct rgb {
  std::uint16_t red = 0, green = 0, blue = 0;
};

// Black when there is no colour source or it has no colour at the index.
rgb colour_at(const ColorMap* source, std::uint32_t index) {
  rgb c;
  if (source) source->lookup(index, c.red, c.green, c.blue);
  return c;
}

// The inverse of the split in ColorCube::lookup: (1, 2, 3) in a 6 x 6 x 6 cube is (1 * 6 + 2) * 6
// + 3 = 51.
std::uint32_t cube_cell(const ColorCube& cube, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r * cube.n_green() + g) * cube.n_blue() + b;
}

std::size_t bytes_per_pixel(const pixel_format& f) { return static_cast<std::size_t>(f.bpp) / 8; }

}  // namespace

pixel_translator::pixel_translator() = default;

pixel_translator::~pixel_translator() = default;

// The choice of table depends on whether each side has true colour and on the input's width. A
// given cube is kept by pointer, not copied, and a later set_colour_map may read it, so it must
// live as long as that can happen.
void pixel_translator::init(const pixel_format& in, const ColorMap* colour_source,
                            const pixel_format& out, const ColorCube* cube) {
  m_in = in;
  m_out = out;
  // Cleared before the checks, so a format that is refused leaves no routine from an earlier init
  // working on the new formats.
  m_routine = nullptr;
  m_cube = cube;
  m_pending.reset();

  if (in.bpp != 8 && in.bpp != 16 && in.bpp != 32)
    throw vopa::exception("bpp in not 8, 16 or 32");
  check_output(out);
  // The tables shift by and divide by these fields.
  check_pixel_format(in);

  if (out.true_colour) {
    if (pixel_format_equal(in, out)) {
      // Equal formats need no table, so this path also takes big-endian 16-bit and 32-bit input,
      // which new_table refuses.
      m_routine = copy_routine(out.bpp);
    } else if (in.true_colour && in.bpp != 32) {
      // Here and below the table is built before the routine is set: if new_table throws, the
      // translator is left without a routine.
      build_t1();
      m_routine = single_routine(in.bpp, out.bpp);
    } else if (in.true_colour) {
      // One entry per channel value instead of one per pixel value: three 8-bit channels need 768
      // entries.
      build_t2();
      m_routine = three_table_routine(out.bpp);
    } else if (in.bpp == 8) {
      build_t3(colour_source);
      m_routine = single_routine(8, out.bpp);
    } else {
      throw vopa::exception("inPF has colorMap but not 8bpp");
    }
    return;
  }

  if (in.true_colour) {
    std::unique_ptr<ColorCube> own;
    if (!m_cube) {
      // 216 cells, so every cell number fits the 8-bit output pixel.
      own = std::make_unique<ColorCube>(6, 6, 6);
      m_cube = own.get();
    }
    if (in.bpp != 32) {
      build_t4(*m_cube);
      m_routine = single_routine(in.bpp, 8);
    } else {
      build_t5(*m_cube);
      m_routine = three_tables_to_cube;
    }
    if (own) {
      // The peer learns the colours of the translator's own cube; the cube
      // itself is not needed once the tables hold its pixel values.
      auto update = std::make_unique<colour_map_update>();
      update->first = 0;
      update->count = own->size();
      for (std::uint32_t i = 0; i < update->count; ++i) {
        colour& c = update->colours[i];
        own->lookup(i, c.red, c.green, c.blue);
      }
      m_pending = std::move(update);
      // The cube dies with this block, so the pointer to it must not stay behind.
      m_cube = nullptr;
    }
    return;
  }
  if (in.bpp != 8) throw vopa::exception("inPF has colorMap but not 8bpp");
  if (!m_cube) {
    // Indexes pass through unchanged and the peer gets the colours instead. The routine has to be
    // set first, because set_colour_map returns early without one.
    m_routine = copy_routine(8);
    set_colour_map(0, 256, colour_source);
  } else {
    // With a cube the peer's colours are fixed, so each input index is translated to the pixel of
    // the nearest cell.
    build_t6(colour_source, *m_cube);
    m_routine = single_routine(8, 8);
  }
}

// Colour-mapped output must be 8 bits wide because the tables that produce it hold one byte per
// pixel.
void pixel_translator::check_output(const pixel_format& out) {
  if (out.bpp != 8 && out.bpp != 16 && out.bpp != 32)
    throw vopa::exception("bpp out not 8, 16 or 32");
  check_pixel_format(out);
  if (!out.true_colour && out.bpp != 8) throw vopa::exception("outPF has color map but not 8bpp");
}

// Call this when colours of the input's map have changed. The range matters only for an update
// sent to the peer; a table is rebuilt in full, whichever entries changed. True-colour input has
// no map, so nothing is done for it.
void pixel_translator::set_colour_map(std::uint32_t first, std::uint32_t count,
                                      const ColorMap* colour_source) {
  // Dropped even when the call returns early below, so an older update never outlives a newer
  // request.
  m_pending.reset();
  // Without a routine the formats were refused and build no tables.
  if (!m_routine || m_in.true_colour) return;
  if (count == 0) {
    // A count of 0 means everything from first to the end of the map: depth 8 and first 16 give
    // 240. A depth outside 0 to 31, or a first past the end, gives none.
    const std::uint64_t all = m_in.depth >= 0 && m_in.depth < 32 ? std::uint64_t{1} << m_in.depth : 0;
    count = all > first ? static_cast<std::uint32_t>(all - first) : 0;
  }
  if (!m_out.true_colour && !m_cube) {
    if (!colour_source) return;
    // The update holds the indexes of one map; the part of the request past
    // index 255 has nowhere to go and is left out.
    auto update = std::make_unique<colour_map_update>();
    update->first = first;
    // first is compared before the subtraction, which would wrap otherwise. With first 250 and
    // count 10, 6 colours remain.
    update->count = first < colour_map_size ? std::min(count, colour_map_size - first) : 0;
    for (std::uint32_t i = 0; i < update->count; ++i) {
      colour& c = update->colours[i];
      colour_source->lookup(first + i, c.red, c.green, c.blue);
    }
    m_pending = std::move(update);
  } else if (!m_out.true_colour) {
    build_t6(colour_source, *m_cube);
  } else {
    build_t3(colour_source);
  }
}

// The source pointer is the frame's origin and the rectangle is found inside it, while dst
// receives the rectangle's first pixel directly. Both strides come in bytes.
void pixel_translator::translate_rect(const void* src_base, std::int64_t src_stride,
                                      const vopa_abi::Rect& rect, void* dst,
                                      std::int64_t dst_stride) const {
  if (!m_routine || rect.width <= 0 || rect.height <= 0) return;
  const auto in_bytes = static_cast<std::int64_t>(bytes_per_pixel(m_in));
  const auto out_bytes = static_cast<std::int64_t>(bytes_per_pixel(m_out));
  // The routines count strides in pixels. The division drops a remainder, so strides must be
  // multiples of the pixel size: 3840 bytes at 32 bits are 960 pixels.
  const std::int64_t src_pixels = src_stride / in_bytes;
  // 64-bit offsets: a row of a large frame times its stride passes 2^31.
  const auto* first = static_cast<const std::uint8_t*>(src_base) +
                      std::int64_t{rect.top} * src_pixels * in_bytes +
                      std::int64_t{rect.left} * in_bytes;
  m_routine(m_table.get(), m_in, first, src_pixels, m_out, dst, dst_stride / out_bytes,
            rect.width, rect.height);
}

// Translates n adjacent pixels as a single row. The lengths are in bytes and may exceed what n
// pixels need; shorter ones throw before anything is written.
void pixel_translator::translate_run(const void* src, std::size_t src_length, void* dst,
                                     std::size_t dst_length, std::size_t n) const {
  if (!m_routine || n == 0) return;
  // The lengths are divided instead of n being multiplied, so a huge n cannot overflow the test.
  // The first bound keeps n within the int that the routines take as width.
  if (n > 0x7FFFFFFF || src_length / bytes_per_pixel(m_in) < n ||
      dst_length / bytes_per_pixel(m_out) < n)
    throw vopa::exception("translate_run: buffer too short");
  const auto width = static_cast<int>(n);
  m_routine(m_table.get(), m_in, src, width, m_out, dst, width, width, 1);
}

// Replaces the table with a zeroed one and returns it for filling; pointers into the previous
// table become invalid.
void* pixel_translator::new_table(std::size_t entries, std::size_t entry_size) {
  // The routines load an input pixel in native order and index with it, so wider input in the
  // other byte order would reach the wrong entries. An 8-bit pixel has no byte order.
  if (m_in.bpp > 8 && m_in.big_endian != native_big_endian)
    throw vopa::exception("inPF is not native endian");
  m_table.reset();
  m_table = std::make_unique<std::uint8_t[]>(entries * entry_size);
  return m_table.get();
}

namespace {

// Fills a table of output pixels of the output's width.
template <class Fill>
void fill_output_table(void* table, std::size_t entries, const pixel_format& out, Fill fill) {
  // The index passed to fill is the input value that the routine will look up later. Only the
  // wider entries go through in_output_order.
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint32_t v = fill(static_cast<std::uint32_t>(i));
    switch (out.bpp) {
      case 8: static_cast<std::uint8_t*>(table)[i] = static_cast<std::uint8_t>(v); break;
      case 16: static_cast<std::uint16_t*>(table)[i] = in_output_order<std::uint16_t>(v, out); break;
      default: static_cast<std::uint32_t*>(table)[i] = in_output_order<std::uint32_t>(v, out); break;
    }
  }
}

}  // namespace

// Holds the finished output pixel for every 8-bit or 16-bit input value. Input bits outside the
// channels are masked away, so values that differ only there get equal entries.
void pixel_translator::build_t1() {
  const std::size_t entries = std::size_t{1} << m_in.bpp;
  void* table = new_table(entries, bytes_per_pixel(m_out));
  const pixel_format& in = m_in;
  const pixel_format& out = m_out;
  fill_output_table(table, entries, out, [&](std::uint32_t p) {
    return scaled(p, in.red_shift, in.red_max, in.red_half, out.red_max) << out.red_shift |
           scaled(p, in.green_shift, in.green_max, in.green_half, out.green_max) << out.green_shift |
           scaled(p, in.blue_shift, in.blue_max, in.blue_half, out.blue_max) << out.blue_shift;
  });
}

void pixel_translator::build_t2() {
  const pixel_format& in = m_in;
  const pixel_format& out = m_out;
  // Each channel has its maximum + 1 values, hence the 3.
  const std::size_t entries = std::size_t{in.red_max} + in.green_max + in.blue_max + 3;
  auto* table = static_cast<std::uint8_t*>(new_table(entries, bytes_per_pixel(out)));
  // Fills one channel's entries and returns where the next channel starts. three_tables finds the
  // parts by the same sizes, so both must keep the order red, green, blue.
  const auto part = [&](std::uint8_t* at, std::uint32_t in_max, std::uint32_t out_max,
                        std::uint32_t out_shift) {
    fill_output_table(at, std::size_t{in_max} + 1, out, [&](std::uint32_t i) {
      return static_cast<std::uint32_t>((std::uint64_t{i} * out_max + in_max / 2) / in_max)
             << out_shift;
    });
    return at + (std::size_t{in_max} + 1) * bytes_per_pixel(out);
  };
  std::uint8_t* at = part(table, in.red_max, out.red_max, out.red_shift);
  at = part(at, in.green_max, out.green_max, out.green_shift);
  part(at, in.blue_max, out.blue_max, out.blue_shift);
}

// Always 256 entries, whatever the depth, so any 8-bit index stays inside the table. Without a
// colour source they are all black.
void pixel_translator::build_t3(const ColorMap* colour_source) {
  void* table = new_table(256, bytes_per_pixel(m_out));
  const pixel_format& out = m_out;
  fill_output_table(table, 256, out, [&](std::uint32_t i) {
    const rgb c = colour_at(colour_source, i);
    return from_component(c.red, out.red_max) << out.red_shift |
           from_component(c.green, out.green_max) << out.green_shift |
           from_component(c.blue, out.blue_max) << out.blue_shift;
  });
}

void pixel_translator::build_t4(const ColorCube& cube) {
  const std::size_t entries = std::size_t{1} << m_in.bpp;
  auto* table = static_cast<std::uint8_t*>(new_table(entries, 1));
  const pixel_format& in = m_in;
  for (std::size_t i = 0; i < entries; ++i) {
    const auto p = static_cast<std::uint32_t>(i);
    // Channels are scaled to cell coordinates, which end at n - 1: green 32 of 63 in a cube 6 wide
    // gives 191 / 63 = 3.
    const std::uint32_t r = scaled(p, in.red_shift, in.red_max, in.red_half, cube.n_red() - 1);
    const std::uint32_t g = scaled(p, in.green_shift, in.green_max, in.green_half, cube.n_green() - 1);
    const std::uint32_t b = scaled(p, in.blue_shift, in.blue_max, in.blue_half, cube.n_blue() - 1);
    table[i] = static_cast<std::uint8_t>(cube.pixel(cube_cell(cube, r, g, b)));
  }
}

// Prepares the offsets and pixel bytes for three_tables_to_cube, which relies on exactly this
// order and these sizes.
void pixel_translator::build_t5(const ColorCube& cube) {
  const pixel_format& in = m_in;
  // Cell indexes in 32 bits (a cube may have more than 256 cells), then the
  // cube's pixel values.
  const std::size_t parts = std::size_t{in.red_max} + in.green_max + in.blue_max + 3;
  // Sized in bytes because the two halves have different entry widths. With 8-bit channels and 216
  // cells it is 768 * 4 + 216 = 3288. The 32-bit offsets come first, where they are aligned.
  auto* table = static_cast<std::uint8_t*>(new_table(1, parts * 4 + cube.size()));
  auto* index = reinterpret_cast<std::uint32_t*>(table);
  const auto part = [&](std::uint32_t* at, std::uint32_t in_max, std::uint32_t n,
                        std::uint32_t weight) {
    // The weight is the number of cells that one step of the channel skips, 36, 6 and 1 in a 6 x 6
    // x 6 cube, so the lookup needs additions only.
    for (std::uint32_t i = 0; i <= in_max; ++i)
      at[i] = static_cast<std::uint32_t>((std::uint64_t{i} * (n - 1) + in_max / 2) / in_max) * weight;
    return at + in_max + 1;
  };
  std::uint32_t* at = part(index, in.red_max, cube.n_red(), cube.n_green() * cube.n_blue());
  at = part(at, in.green_max, cube.n_green(), cube.n_blue());
  at = part(at, in.blue_max, cube.n_blue(), 1);
  auto* pixels = reinterpret_cast<std::uint8_t*>(at);
  for (std::uint32_t cell = 0; cell < cube.size(); ++cell)
    pixels[cell] = static_cast<std::uint8_t>(cube.pixel(cell));
}

// Each input index gets the cube cell nearest to its colour, channel by channel, and the entry is
// that cell's pixel value and not the cell number.
void pixel_translator::build_t6(const ColorMap* colour_source, const ColorCube& cube) {
  auto* table = static_cast<std::uint8_t*>(new_table(256, 1));
  for (std::uint32_t i = 0; i < 256; ++i) {
    const rgb c = colour_at(colour_source, i);
    const std::uint32_t r = from_component(c.red, cube.n_red() - 1);
    const std::uint32_t g = from_component(c.green, cube.n_green() - 1);
    const std::uint32_t b = from_component(c.blue, cube.n_blue() - 1);
    table[i] = static_cast<std::uint8_t>(cube.pixel(cube_cell(cube, r, g, b)));
  }
}

}  // namespace jorm
