/*
 * Maps the cells of a colour cube to evenly spaced 16-bit colours and makes an identity table when
 * the caller gives none.
 */
#include "pixels/colour_map.h"

namespace jorm {

ColorCube::ColorCube(std::uint32_t n_red, std::uint32_t n_green, std::uint32_t n_blue,
                     const std::uint32_t* table)
    : m_n_red(n_red), m_n_green(n_green), m_n_blue(n_blue), m_table(table) {
  if (!m_table) {
    const std::uint32_t n = size();
    m_owned = std::make_unique<std::uint32_t[]>(n);
    for (std::uint32_t i = 0; i < n; ++i) m_owned[i] = i;
    m_table = m_owned.get();
  }
}

void ColorCube::lookup(std::uint32_t index, std::uint16_t& red, std::uint16_t& green,
                       std::uint16_t& blue) const {
  if (index >= size()) return;
  // Blue varies fastest: in a 6 x 6 x 6 cube, index 51 splits into b = 3, g = 2 and r = 1.
  const std::uint32_t b = index % m_n_blue;
  const std::uint32_t g = (index / m_n_blue) % m_n_green;
  const std::uint32_t r = index / m_n_blue / m_n_green;
  const auto component = [](std::uint32_t i, std::uint32_t n) {
    // Rounds to nearest; with n = 6, step 1 gives 65537 / 5 = 13107 and step 5 gives 65535.
    return static_cast<std::uint16_t>((i * 65535 + (n - 1) / 2) / (n - 1));
  };
  red = component(r, m_n_red);
  green = component(g, m_n_green);
  blue = component(b, m_n_blue);
}

}  // namespace jorm
