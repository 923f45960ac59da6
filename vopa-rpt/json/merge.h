#pragma once

#include "json/element.h"

namespace qorjson {

// Merges `source` into `target`: when both are objects, a key the target
// lacks gets a copy of the source's value and a key it has is merged by the
// same rule; in every other case the target becomes a copy of the source
// (so arrays are replaced, not merged).
void merge_overwrite(element& target, const element& source);

}  // namespace qorjson
