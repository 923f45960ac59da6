/*
 * Supplies a constant 1 through a header without includes.
 */
#pragma once

inline int named_value() { return 1; }
