#pragma once

#include "image/rect.h"

// Block operations on images of 4-byte pixels. An image is its base address
// (the top-left pixel) and its row stride in bytes. Nothing is allocated and
// nothing is checked against image bounds: the caller passes rectangles that
// lie inside. A rectangle with a width or height of 0 or less does nothing.
namespace vopa::graph {

// Copies r's height rows of r's width pixels from src (rows src_stride
// apart, starting at src) into dst at r's left and top.
void image_rect_4(unsigned char* dst, const int& dst_stride, const vopa_abi::Rect& r,
                  const unsigned char* src, const int& src_stride);

// Writes pixel into every pixel of r.
void fill_rect_4(unsigned char* dst, const int& stride, const vopa_abi::Rect& r,
                 const unsigned int& pixel);

// Copies the block of r's size whose top-left pixel is `from` in src to r's
// place in dst. src and dst may be the same image (scrolling): rows are
// moved so that none is overwritten before it has been read.
void copy_rect_4(unsigned char* dst, const int& dst_stride, unsigned char* src,
                 const int& src_stride, const vopa_abi::Rect& r, const vopa_abi::Point& from);

}  // namespace vopa::graph
