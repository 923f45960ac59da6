#include "low/value.h"
  #  include "high/value.h"  // reaches up

int upward() { return high_value(); }
