/*
 * Passes a settings origin between modules in both directions: the in view reads the caller's
 * value, the out view writes into the caller's slot. Each view pairs a table with an address, and
 * get and set reach the value only through that table. The origin travels as a 32-bit integer and
 * is cast back to the enum on arrival.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_abi/settings_origin.h"
#include "plugin_abi/xapi_in.h"
#include "plugin_abi/xapi_out.h"

// The descriptor tables of a settings origin view, aligned: the version (0),
// four zero bytes, then the one function at offset 8; 16 bytes each.
struct xapi_in_settings_origin_vt {
  std::uint32_t version;
  // Spells out the gap that aligning the next pointer to 8 would leave anyway: 4 + 4 + 8 = 16.
  std::uint32_t reserved;
  std::int32_t (*get_)(const void* ctx);
};
struct xapi_out_settings_origin_vt {
  std::uint32_t version;
  std::uint32_t reserved;
  void (*set_)(void* ctx, std::int32_t origin);
};
static_assert(sizeof(xapi_in_settings_origin_vt) == 16);
static_assert(offsetof(xapi_in_settings_origin_vt, get_) == 8);
static_assert(sizeof(xapi_out_settings_origin_vt) == 16);
static_assert(offsetof(xapi_out_settings_origin_vt, set_) == 8);

template <>
class xapi_in<plugin_abi::settings_origin> {
 public:
  // The view keeps only the address, so the origin must outlive it.
  explicit xapi_in(const plugin_abi::settings_origin* p) noexcept : descriptor(&vt_), context(p) {}
  // Keeps a received table and context together; the context has meaning only to the functions of
  // its own table.
  xapi_in(const xapi_in_settings_origin_vt* table, const void* ctx) noexcept
      : descriptor(table), context(ctx) {}

  // Calls the table each time, so a change to the origin shows in the next get.
  plugin_abi::settings_origin get() const {
    return static_cast<plugin_abi::settings_origin>(descriptor->get_(context));
  }

  const xapi_in_settings_origin_vt* descriptor;
  const void* context;

  __attribute__((visibility("hidden"))) static const xapi_in_settings_origin_vt vt_;
};

template <>
class xapi_out<plugin_abi::settings_origin> {
 public:
  explicit xapi_out(plugin_abi::settings_origin* p) noexcept : descriptor(&vt_), context(p) {}
  xapi_out(const xapi_out_settings_origin_vt* table, void* ctx) noexcept
      : descriptor(table), context(ctx) {}

  // The enum converts to the 32-bit parameter implicitly here, while get needs a cast for the way
  // back.
  void set(plugin_abi::settings_origin origin) const { descriptor->set_(context, origin); }

  const xapi_out_settings_origin_vt* descriptor;
  void* context;

  __attribute__((visibility("hidden"))) static const xapi_out_settings_origin_vt vt_;
};
static_assert(sizeof(xapi_in<plugin_abi::settings_origin>) == 2 * sizeof(void*));
static_assert(sizeof(xapi_out<plugin_abi::settings_origin>) == 2 * sizeof(void*));
