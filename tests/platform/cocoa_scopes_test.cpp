#include <type_traits>

#include "platform/autorelease_pool.h"
#include "platform/cf_releaser.h"

namespace {

struct some_reference;

// Checked when this file compiles. Nothing to drain or release on Linux: the
// scopes hold nothing and, being scopes, cannot be copied.
static_assert(std::is_empty_v<ScopedAutoReleasePool>);
static_assert(!std::is_copy_constructible_v<ScopedAutoReleasePool>);
static_assert(std::is_empty_v<CFCReleaser<some_reference*>>);
static_assert(!std::is_copy_constructible_v<CFCReleaser<some_reference*>>);

}  // namespace
