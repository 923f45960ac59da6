#pragma once

// xcb's XKEYBOARD header names a field `explicit`, a keyword of C++; it is
// read with that name changed. Everything it includes is read first, so the
// change reaches nothing else.
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
