#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "json/element.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_out_bool.h"
#include "plugin_abi/xapi_out_element.h"
#include "runtime/fut.h"

template <class T>
class xapi_fut;

// The descriptor table of a future view, packed: the version (2) at offset
// 0, then eleven functions 8 bytes apart from offset 4; 92 bytes. Every
// function but xapi_copy, xapi_del and xapi_try_exception catches every
// exception itself. ctx is the view's context: a heap-held handle with one
// reference to the future.
struct __attribute__((packed)) xapi_fut_element_vt {
  using register_fn = void (*)(void* user);

  std::uint32_t version;
  // A new context holding one more reference to the same future.
  void* (*xapi_copy)(void* ctx);
  // Drops the context's reference and frees it; a null ctx is ignored.
  void (*xapi_del)(void* ctx);
  // Completes the future with a deep copy of v; a view that cannot be made
  // fails it with the exception of "make". Nothing when already complete.
  void (*xapi_set)(void* ctx, xapi_in<qorjson::element> v);
  void (*xapi_set_exception)(void* ctx, const char* text);
  // A value goes to out and the answer is null; pending or failed gives "".
  const char* (*xapi_get_deprecated)(void* ctx, xapi_out<qorjson::element> out);
  // As xapi_get_deprecated after waiting, without a limit, for completion.
  const char* (*xapi_sync_deprecated)(void* ctx, xapi_out<qorjson::element> out);
  void (*xapi_add_notify_deprecated)(void* ctx, const xapi_fut_notify* n, register_fn on_register,
                                     void* user);
  // 1 when a record equal to n was registered and is now removed, else 0.
  std::int32_t (*xapi_remove_notify)(void* ctx, const xapi_fut_notify* n);
  // Copies the completed outcome into dst (a pending one fails dst with the
  // exception of reading a pending future).
  void (*xapi_copy_into)(void* ctx, const xapi_fut<qorjson::element>* dst);
  // While pending and n is not registered: on_register(user), then a copy
  // of n is registered. A failed future reports true through failed.
  void (*xapi_add_notify)(void* ctx, const xapi_fut_notify* n, register_fn on_register, void* user,
                          xapi_out<bool> failed);
  // The held exception's text, or null.
  const char* (*xapi_try_exception)(void* ctx);
};
static_assert(sizeof(xapi_fut_element_vt) == 92);
static_assert(offsetof(xapi_fut_element_vt, xapi_copy) == 4);
static_assert(offsetof(xapi_fut_element_vt, xapi_del) == 12);
static_assert(offsetof(xapi_fut_element_vt, xapi_set) == 20);
static_assert(offsetof(xapi_fut_element_vt, xapi_set_exception) == 28);
static_assert(offsetof(xapi_fut_element_vt, xapi_get_deprecated) == 36);
static_assert(offsetof(xapi_fut_element_vt, xapi_sync_deprecated) == 44);
static_assert(offsetof(xapi_fut_element_vt, xapi_add_notify_deprecated) == 52);
static_assert(offsetof(xapi_fut_element_vt, xapi_remove_notify) == 60);
static_assert(offsetof(xapi_fut_element_vt, xapi_copy_into) == 68);
static_assert(offsetof(xapi_fut_element_vt, xapi_add_notify) == 76);
static_assert(offsetof(xapi_fut_element_vt, xapi_try_exception) == 84);

// A counted reference to a future that crosses a module boundary. It owns
// its context (one reference), so it is passed by address: the receiver
// completes it during the call or keeps its own copy to complete later.
template <>
class xapi_fut<qorjson::element> {
 public:
  // A view over one more reference to *f, with this module's table.
  explicit xapi_fut(const vopa::fut<qorjson::element>* f);
  // Takes over a context that table made (one reference).
  static xapi_fut adopt(const xapi_fut_element_vt* table, void* ctx) noexcept {
    return xapi_fut(table, ctx);
  }

  xapi_fut(const xapi_fut& other)
      : descriptor(other.descriptor),
        context(other.context ? other.descriptor->xapi_copy(other.context) : nullptr) {}
  xapi_fut& operator=(const xapi_fut& other) {
    xapi_fut copy(other);
    std::swap(descriptor, copy.descriptor);
    std::swap(context, copy.context);
    return *this;
  }
  ~xapi_fut() {
    if (descriptor) descriptor->xapi_del(context);
  }

  void set(const qorjson::element& value) const {
    descriptor->xapi_set(context, xapi_in<qorjson::element>(&value));
  }
  void set(xapi_in<qorjson::element> value) const { descriptor->xapi_set(context, value); }
  void set_exception(const char* text) const { descriptor->xapi_set_exception(context, text); }
  const char* try_exception() const { return descriptor->xapi_try_exception(context); }
  bool remove_notify(const xapi_fut_notify& n) const { return descriptor->xapi_remove_notify(context, &n) != 0; }

  // Copies this view's completed outcome into dst: through xapi_copy_into
  // for tables of version 1 or more, else read with xapi_get_deprecated.
  void copy_into(const xapi_fut& dst) const;

  const xapi_fut_element_vt* descriptor;
  void* context;

  __attribute__((visibility("hidden"))) static const xapi_fut_element_vt vt_;

 private:
  xapi_fut(const xapi_fut_element_vt* table, void* ctx) noexcept : descriptor(table), context(ctx) {}
};
static_assert(sizeof(xapi_fut<qorjson::element>) == 2 * sizeof(void*));
