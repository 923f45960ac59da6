#pragma once

#include <cstdint>
#include <memory>

namespace jorm {

// A colour map: the 16-bit components (0 to 65535) of the colour at an index.
class ColorMap {
 public:
  virtual ~ColorMap() = default;
  virtual void lookup(std::uint32_t index, std::uint16_t& red, std::uint16_t& green,
                      std::uint16_t& blue) const = 0;
};

// A colour map whose indexes are the cells of an n_red x n_green x n_blue
// cube (red-major), each cell with its pixel value. Every channel must be at
// least 2 wide.
class ColorCube : public ColorMap {
 public:
  // Without a table the cube owns one with pixel value i for cell i; a given
  // table is used as it is and stays the caller's.
  ColorCube(std::uint32_t n_red, std::uint32_t n_green, std::uint32_t n_blue,
            const std::uint32_t* table = nullptr);
  ColorCube(const ColorCube&) = delete;
  ColorCube& operator=(const ColorCube&) = delete;
  ~ColorCube() override = default;

  // An index outside the cube leaves the outputs as they are.
  void lookup(std::uint32_t index, std::uint16_t& red, std::uint16_t& green,
              std::uint16_t& blue) const override;

  std::uint32_t n_red() const { return m_n_red; }
  std::uint32_t n_green() const { return m_n_green; }
  std::uint32_t n_blue() const { return m_n_blue; }
  std::uint32_t size() const { return m_n_red * m_n_green * m_n_blue; }
  // The pixel value of the cell (r x n_green + g) x n_blue + b.
  std::uint32_t pixel(std::uint32_t cell) const { return m_table[cell]; }

 private:
  std::uint32_t m_n_red;
  std::uint32_t m_n_green;
  std::uint32_t m_n_blue;
  std::unique_ptr<std::uint32_t[]> m_owned;
  const std::uint32_t* m_table;
};

}  // namespace jorm
