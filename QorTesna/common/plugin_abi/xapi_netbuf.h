#pragma once

#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_in.h"
#include "plugin_abi/xapi_out.h"

// Byte buffers cross as the buffer's shared handle: every module's netbuf is
// bound to the host's one implementation, so the receiver shares the chunks
// instead of copying bytes.

// One word: the handle of the caller's buffer.
template <>
class xapi_in<vopa::netbuf> {
 public:
  explicit xapi_in(const vopa::netbuf* p) noexcept : handle(p->get_ptr()) {}
  explicit xapi_in(void* received) noexcept : handle(received) {}

  // A buffer sharing the handle's chunks; empty for a null handle.
  vopa::netbuf get() const;
  operator vopa::netbuf() const { return get(); }

  void* handle;
};
static_assert(sizeof(xapi_in<vopa::netbuf>) == sizeof(void*));

// Two words: the setter function itself (no table), then the caller's
// buffer. Delivering a buffer makes the caller's buffer share its chunks.
template <>
class xapi_out<vopa::netbuf> {
 public:
  using setter_fn = void (*)(void* ctx, void* handle);

  explicit xapi_out(vopa::netbuf* p) noexcept : setter(&set_), context(p) {}
  xapi_out(setter_fn received, void* ctx) noexcept : setter(received), context(ctx) {}

  void set(const vopa::netbuf& value) const { setter(context, value.get_ptr()); }

  setter_fn setter;
  void* context;

  __attribute__((visibility("hidden"))) static void set_(void* ctx, void* handle);
};
static_assert(sizeof(xapi_out<vopa::netbuf>) == 2 * sizeof(void*));
