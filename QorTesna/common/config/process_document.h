#pragma once

#include "json/dom.h"

namespace qor_tesna {

// The one configuration document of the process, made from a null element
// on the first call and released at exit.
const vopa::refc_obj<qorjson::i_dom>& process_document();

}  // namespace qor_tesna
