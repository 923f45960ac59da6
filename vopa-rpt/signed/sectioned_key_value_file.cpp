/*
 * Loads a sectioned file in three steps: copy its bytes, split them into lines, then have
 * parse_map_2 add the entries to sections.
 */
#include "signed/sectioned_key_value_file.h"

#include <vector>

#include "base/key_value.h"
#include "base/lines.h"
#include "signed/mapped_copy.h"

namespace vopa {

void kvs_load_file(const std::string& path,
                   std::map<std::string, std::map<std::string, std::string>>& sections) {
  std::vector<std::string> lines;
  get_lines(copy_mapped_file(path), lines);
  parse_map_2(sections, lines);
}

}  // namespace vopa
