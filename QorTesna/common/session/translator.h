#pragma once

#include "base/tr_callback.h"

namespace qor_tesna {

// The translator installed by session::startup, or the built-in default
// (texts unchanged, language "en") while none is installed.
vopa::tr_callback* get_translator();

// The translation of a session text (area "session").
std::string tr_session(const std::string& source);

}  // namespace qor_tesna
