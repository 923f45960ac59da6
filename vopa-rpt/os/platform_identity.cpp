/*
 * Supplies the platform word and the system version. The version text is parsed into three
 * numbers, which os_version_osx() then packs into one hexadecimal value.
 */
#include "os/platform_identity.h"

#include <vector>

#include "base/number_text.h"
#include "base/tokens.h"
#include "platform/system_version.h"

namespace vopa {

std::string platform() { return "mac"; }

int os_version_from_text(const std::string& text, int& major, int& minor) {
  // These defaults survive only for an empty text. Once there is text, missing pieces become 0, so
  // "10" gives 10.0.0 and not 10.4.0.
  major = 10;
  minor = 4;
  int patch = 0;
  if (text.empty()) return patch;

  std::vector<std::string> pieces;
  tokenize(&pieces, text, '.');
  major = vopa::atoi(pieces[0]);
  minor = pieces.size() > 1 ? vopa::atoi(pieces[1]) : 0;
  patch = pieces.size() > 2 ? vopa::atoi(pieces[2]) : 0;
  return patch;
}

int os_version_osx(int& major, int& minor) {
  return os_version_from_text(::platform::system_version(), major, minor);
}

std::string os_version_hex(int major, int minor, int patch) {
  // Each part gets one byte. The mask keeps a larger part from spilling into its neighbour: a
  // minor of 300 is stored as 44.
  const unsigned value = (static_cast<unsigned>(major) & 0xff) << 16 |
                         (static_cast<unsigned>(minor) & 0xff) << 8 |
                         (static_cast<unsigned>(patch) & 0xff);
  return "0x" + fnum(value, 16, '0', 0);
}

std::string os_version_osx() {
  int major = 0;
  int minor = 0;
  const int patch = os_version_osx(major, minor);
  return os_version_hex(major, minor, patch);
}

}  // namespace vopa
