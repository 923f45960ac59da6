/*
 * Puts high_value one above low_value, which the low header declares.
 */
#pragma once

#include <string>

#include "low/value.h"
#include "platform/not_a_layer.h"

inline int high_value() { return low_value() + 1; }
