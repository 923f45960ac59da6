#pragma once

// A scope around calls into the desktop's object framework that hand back
// objects to be released at its end. Linux has no such pools: objects are
// released by their owners, so the scope holds nothing and does nothing.
// It stays so that code written against the scope reads the same here.
class ScopedAutoReleasePool {
 public:
  ScopedAutoReleasePool() = default;
  ScopedAutoReleasePool(const ScopedAutoReleasePool&) = delete;
  ScopedAutoReleasePool& operator=(const ScopedAutoReleasePool&) = delete;
};
