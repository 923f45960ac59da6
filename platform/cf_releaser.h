#pragma once

// The holder that releases a reference of the desktop's core object library
// when it goes away. Linux has no such references to release, so the holder
// holds nothing; Ref names the kind of reference the code around it meant.
template <class Ref>
class CFCReleaser {
 public:
  CFCReleaser() = default;
  CFCReleaser(const CFCReleaser&) = delete;
  CFCReleaser& operator=(const CFCReleaser&) = delete;
};
