/*
 * Lets a called module write text into a string that the caller owns. The caller builds the view
 * from its string, which pairs the string with the caller's own table; the receiver rebuilds the
 * view from the two words and writes through that table.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin_abi/xapi_out.h"

// The descriptor table of a string result view, packed: the version (0) at
// offset 0, `assign_` at 4, `append_` at 12, `clear_` at 20; 28 bytes.
struct __attribute__((packed)) xapi_out_string_vt {
  std::uint32_t version;
  // Packing puts this pointer at offset 4, right after the version, where natural alignment would
  // put it at 8.
  void (*assign_)(void* ctx, const char* p, std::size_t n);
  void (*append_)(void* ctx, const char* p, std::size_t n);
  void (*clear_)(void* ctx);
};
// 4 + 3 * 8 = 28, so the layout holds only with 8-byte pointers.
static_assert(sizeof(xapi_out_string_vt) == 28);
static_assert(offsetof(xapi_out_string_vt, assign_) == 4);
static_assert(offsetof(xapi_out_string_vt, append_) == 12);
static_assert(offsetof(xapi_out_string_vt, clear_) == 20);

template <>
class xapi_out<std::string> {
 public:
  explicit xapi_out(std::string* p) noexcept : descriptor(&vt_), context(p) {}
  xapi_out(const xapi_out_string_vt* table, void* ctx) noexcept : descriptor(table), context(ctx) {}

  void assign(const char* p, std::size_t n) const { descriptor->assign_(context, p, n); }
  void assign(const std::string& s) const { assign(s.data(), s.size()); }
  void append(const char* p, std::size_t n) const { descriptor->append_(context, p, n); }
  void clear() const { descriptor->clear_(context); }

  // Calls go through this pointer and not through vt_, since the slot may belong to another
  // module.
  const xapi_out_string_vt* descriptor;
  void* context;

  __attribute__((visibility("hidden"))) static const xapi_out_string_vt vt_;
};
static_assert(sizeof(xapi_out<std::string>) == 2 * sizeof(void*));
