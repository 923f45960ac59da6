#pragma once

#include <map>
#include <string>

namespace vopa {

// Reads a resource file of '[section]' headers and 'key=value' lines into
// sections (see parse_map_2): a leading UTF-8 byte-order mark is skipped,
// lines before the first header belong to the section with the empty name,
// lines without '=' are ignored, a repeated key keeps its last value.
// Throws for "parse_map_line" on an entry with an empty key, and the
// mapping's error for a file that cannot be opened or mapped; entries stored
// before a failure stay in sections.
void kvs_load_file(const std::string& path,
                   std::map<std::string, std::map<std::string, std::string>>& sections);

}  // namespace vopa
