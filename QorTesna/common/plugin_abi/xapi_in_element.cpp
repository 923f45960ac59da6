/*
 * Shows this module's elements to other modules through a table of read functions, and builds a
 * local element from a view whose table may belong to another module. The read functions answer
 * with pointers and views into the owner's element, so their results are borrowed. make_ works the
 * other way: it asks the view for its kind, calls the one accessor for that kind and copies the
 * answer, going through the array and object views for nested containers.
 */
#include "plugin_abi/xapi_in_element.h"

#include "base/exception.h"
#include "plugin_abi/xapi_in_element_map.h"
#include "plugin_abi/xapi_in_element_vector.h"

namespace {

using qorjson::element;

const element& element_of(const void* ctx) { return *static_cast<const element*>(ctx); }
bool is_kind(const void* ctx, qorjson::value_kind kind) { return element_of(ctx).kind() == kind; }

// The only accessor that accepts a null ctx; the others dereference it. make_ asks for the kind
// first, so an empty view gives -1 and throws before another accessor runs.
std::int32_t element_type(const void* ctx) { return ctx ? element_of(ctx).kind() : -1; }

void* buffer_of_kind(const void* ctx, qorjson::value_kind kind) {
  // Both buffer kinds are read through the same c_netbuf, so this test is what keeps the plain and
  // the raw slot apart.
  if (!is_kind(ctx, kind)) return nullptr;
  const vopa::netbuf* buffer = element_of(ctx).c_netbuf();
  return buffer ? buffer->get_ptr() : nullptr;
}
void* element_get_nb(const void* ctx) { return buffer_of_kind(ctx, qorjson::kind_netbuf); }
void* element_get_nb_raw(const void* ctx) { return buffer_of_kind(ctx, qorjson::kind_raw_javascript_nb); }

// The table is set even when the kind differs; a null context is what marks the missing text.
xapi_in<std::string> text_of_kind(const void* ctx, qorjson::value_kind kind) {
  return xapi_in<std::string>(&xapi_in<std::string>::vt_,
                              is_kind(ctx, kind) ? element_of(ctx).c_string() : nullptr);
}
xapi_in<std::string> element_get_str(const void* ctx) { return text_of_kind(ctx, qorjson::kind_string); }
xapi_in<std::string> element_get_str_raw(const void* ctx) {
  return text_of_kind(ctx, qorjson::kind_raw_javascript);
}

xapi_in<xapi_element_vector> element_get_array(const void* ctx) {
  return xapi_in<xapi_element_vector>(&xapi_in<xapi_element_vector>::vt_, element_of(ctx).c_array());
}
xapi_in<xapi_element_map> element_get_obj(const void* ctx) {
  return xapi_in<xapi_element_map>(&xapi_in<xapi_element_map>::vt_, element_of(ctx).c_object());
}
const std::int64_t* element_get_num(const void* ctx) {
  // std::int64_t may be a different type from long long, which is why the pointer is cast; equal
  // size is the condition for that.
  static_assert(sizeof(long long) == sizeof(std::int64_t));
  return reinterpret_cast<const std::int64_t*>(element_of(ctx).c_number());
}

vopa::exception nested_too_deep() {
  vopa::exception e = vopa::exception::function("make");
  e.stream() << ": nested deeper than " << xapi_in<element>::max_depth << " levels";
  return e;
}

// A null handle replaces whatever out held with a new netbuf instead of being passed to
// assign_from_ptr.
void share_buffer(vopa::netbuf& out, void* handle) {
  if (handle) {
    out.assign_from_ptr(handle);
  } else {
    out = vopa::netbuf();
  }
}

}  // namespace

const xapi_in_element_vt xapi_in<element>::vt_ = {
    0,
    0,
    &element_type,
    &element_get_nb,
    &element_get_nb_raw,
    &element_get_str,
    &element_get_str_raw,
    &element_get_array,
    &element_get_obj,
    &element_get_num,
};

void xapi_in<element>::make(element& out) const { make_(out, 0); }

// depth counts the containers above this element in the tree being copied.
void xapi_in<element>::make_(element& out, int depth) const {
  switch (type()) {
    case qorjson::kind_null:
      out = element();
      return;
    case qorjson::kind_string: {
      const xapi_in<std::string> text = descriptor->get_str_(context);
      // The size is passed along, so text with zero bytes inside is copied whole.
      out.make_string().assign(text.c_str(), text.size());
      return;
    }
    case qorjson::kind_array:
      // The outermost container has depth 0, so with a limit of 256 depths 0 to 255 pass and the
      // 257th nested container is refused. The test comes before make_array, so out is not yet
      // changed at this level.
      if (depth >= max_depth) throw nested_too_deep();
      descriptor->get_array_(context).make_(out.make_array(), depth + 1);
      return;
    case qorjson::kind_object: {
      if (depth >= max_depth) throw nested_too_deep();
      xapi_element_map& members = out.make_object();
      // out may already hold an object, whose old members must not mix with the copied ones.
      members.clear();
      descriptor->get_obj_(context).make_(members, depth + 1);
      return;
    }
    case qorjson::kind_number:
      out.make_number() = *descriptor->get_num_(context);
      return;
    case qorjson::kind_raw_javascript: {
      const xapi_in<std::string> text = descriptor->get_str_raw_(context);
      out.make_raw_javascript().assign(text.c_str(), text.size());
      return;
    }
    case qorjson::kind_netbuf:
      share_buffer(out.make_netbuf(), descriptor->get_nb_(context));
      return;
    case qorjson::kind_raw_javascript_nb:
      share_buffer(out.make_raw_javascript_nb(), descriptor->get_nb_raw_(context));
      return;
    default:
      throw vopa::exception::function("make");
  }
}
