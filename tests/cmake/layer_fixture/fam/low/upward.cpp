#include "low/value.h"
  #  include "high/value.h"  // reaches up by the family's spelling
#include <high/value.h>
#include "fam/high/value.h"

int upward() { return high_value(); }
