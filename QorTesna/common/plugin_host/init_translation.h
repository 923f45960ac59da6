#pragma once

#include <map>
#include <string>

#include "plugin_abi/init_ifc.h"

namespace qor_tesna::plugin_v4 {

// The source text of context in the user's language, from the session
// layer's translator, with every key of arguments replaced by its value
// (in ascending key order, so a value holding a later key is replaced
// again); done receives it as a buffer during the call. 0; 1 when a text is
// null or the translation failed (done is then not called), or when done let
// an exception out (logged under "translate").
std::int32_t translate_for_plugin(const char* context, const char* source,
                                  const std::map<std::string, std::string>& arguments,
                                  plugin_abi::init_ifc::text_fn done, void* user) noexcept;

}  // namespace qor_tesna::plugin_v4
