/*
 * Lets another module use a future of this one through a table of plain functions. A view's
 * context is a heap-held future handle: the constructor and fut_copy make one, fut_del frees it,
 * and the functions between them turn it back into the future. Most of them catch whatever the
 * future throws and report through a text, a flag or the destination view instead.
 */
#include "plugin_abi/xapi_fut.h"

#include "base/exception.h"

namespace {

using qorjson::element;
using future = vopa::fut<element>;

const future& future_of(void* ctx) { return *static_cast<const future*>(ctx); }

// The text of a future that holds no value; a text, not null, is what tells
// the reader that there is no value.
const char* const no_value = "";

void* fut_copy(void* ctx) { return new future(future_of(ctx)); }

void fut_del(void* ctx) { delete static_cast<future*>(ctx); }

void fail_once(const future& f, const vopa::exception& e) {
  try {
    f.set_exception(e);
  } catch (...) {
    // Already complete: the first outcome stays.
  }
}

// The value is built in full before the future is touched, so a failed make never completes it
// with a partial tree. The inner handlers turn such a failure into the future's exception; the
// outer one only meets a future that was already complete.
void fut_set(void* ctx, xapi_in<element> v) {
  try {
    element value;
    try {
      v.make(value);
    } catch (const vopa::exception& e) {
      fail_once(future_of(ctx), e);
      return;
    } catch (...) {
      fail_once(future_of(ctx), vopa::exception::function("make"));
      return;
    }
    future_of(ctx).set(std::move(value));
  } catch (...) {
    // Already complete: the first outcome stays.
  }
}

void fut_set_exception(void* ctx, const char* text) {
  try {
    // A null text becomes an empty one, since the exception needs a string.
    fail_once(future_of(ctx), vopa::exception(text ? text : ""));
  } catch (...) {
  }
}

const char* fut_get_deprecated(void* ctx, xapi_out<element> out) {
  try {
    const element value = future_of(ctx).get();
    out.set(xapi_in<element>(&value));
    return nullptr;
  } catch (...) {
    return no_value;
  }
}

const char* fut_sync_deprecated(void* ctx, xapi_out<element> out) {
  try {
    // The wait of -1 has no limit, so this blocks the calling thread until the future completes.
    const element value = future_of(ctx).sync(-1);
    out.set(xapi_in<element>(&value));
    return nullptr;
  } catch (...) {
    return no_value;
  }
}

void fut_add_notify_deprecated(void* ctx, const xapi_fut_notify* n,
                               xapi_fut_element_vt::register_fn on_register, void* user) {
  try {
    // This slot has no argument for the flag, so the outcome is dropped here; fut_add_notify
    // passes it on.
    bool failed = false;
    future_of(ctx).add_notify(*n, on_register, user, failed);
  } catch (...) {
  }
}

std::int32_t fut_remove_notify(void* ctx, const xapi_fut_notify* n) {
  try {
    return future_of(ctx).remove_notify(*n) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void fut_copy_into(void* ctx, const xapi_fut<element>* dst) {
  try {
    element value;
    try {
      value = future_of(ctx).get();
    } catch (const vopa::exception& e) {
      // Only the text crosses the boundary: dst's own table builds a new exception from it.
      dst->set_exception(e.description().c_str());
      return;
    } catch (...) {
      dst->set_exception("");
      return;
    }
    dst->set(value);
  } catch (...) {
  }
}

void fut_add_notify(void* ctx, const xapi_fut_notify* n, xapi_fut_element_vt::register_fn on_register,
                    void* user, xapi_out<bool> failed) {
  try {
    bool has_failed = false;
    future_of(ctx).add_notify(*n, on_register, user, has_failed);
    // Written only when true, so the caller must start its flag at false.
    if (has_failed) failed.set(true);
  } catch (...) {
  }
}

const char* fut_try_exception(void* ctx) {
  const vopa::exception* e = future_of(ctx).try_exception();
  return e ? e->description().c_str() : nullptr;
}

}  // namespace

// The order is the packed layout: function n, counted from 0, sits at offset 4 + 8n, so
// fut_copy_into, the ninth, is at 4 + 64 = 68.
const xapi_fut_element_vt xapi_fut<element>::vt_ = {
    2,
    &fut_copy,
    &fut_del,
    &fut_set,
    &fut_set_exception,
    &fut_get_deprecated,
    &fut_sync_deprecated,
    &fut_add_notify_deprecated,
    &fut_remove_notify,
    &fut_copy_into,
    &fut_add_notify,
    &fut_try_exception,
};

xapi_fut<element>::xapi_fut(const vopa::fut<element>* f) : descriptor(&vt_), context(new future(*f)) {}

void xapi_fut<element>::copy_into(const xapi_fut& dst) const {
  if (descriptor->version >= 1) {
    const xapi_fut copy(dst);
    descriptor->xapi_copy_into(context, &copy);
    return;
  }
  element local;
  // A table of version 0 is read by value. A null text means local was filled; any text, even an
  // empty one, means there is no value and fails dst.
  const char* text = descriptor->xapi_get_deprecated(context, xapi_out<element>(&local));
  if (text) {
    dst.set_exception(text);
  } else {
    dst.set(local);
  }
}
