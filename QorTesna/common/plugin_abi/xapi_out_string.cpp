/*
 * Backs a string result view with a std::string, so code of the module that owns the string does
 * the writing and any allocation.
 */
#include "plugin_abi/xapi_out_string.h"

namespace {

std::string& text_of(void* ctx) { return *static_cast<std::string*>(ctx); }

// The length decides, so zero bytes inside the text are kept.
void string_assign(void* ctx, const char* p, std::size_t n) { text_of(ctx).assign(p, n); }
void string_append(void* ctx, const char* p, std::size_t n) { text_of(ctx).append(p, n); }
void string_clear(void* ctx) { text_of(ctx).clear(); }

}  // namespace

const xapi_out_string_vt xapi_out<std::string>::vt_ = {0, &string_assign, &string_append,
                                                        &string_clear};
