/*
 * Sums low_value and named_value, drawing on both of their headers.
 */
#pragma once

#include <low/value.h>
#include <string>

#include "low/value.h"
#include "named/named.h"

inline int high_value() { return low_value() + named_value(); }
