#pragma once

#include <string_view>

namespace qorjson {

// One step of a path, split off its front.
struct path_component {
  // A key, or an index into an array.
  bool is_index = false;
  std::string_view key;
  // For an index: "[]" and "[+]" name the end of the array; a "+" asks to
  // insert; otherwise `index` is the number between the brackets.
  bool end_of_array = false;
  bool insert = false;
  int index = 0;
};

// Splits the first component off `path` and sets `rest` to what follows it.
// Components end at "."; a key followed by "[" continues with the index
// ("list[2].b" gives the key list and the rest "[2].b"); in an index
// component only the first bracket pair counts; a "[" without a later "]"
// belongs to the key. The index text is read as a decimal number the way a
// stream reads an int (leading blanks skipped, 0 when no number begins it).
path_component split_path(std::string_view path, std::string_view& rest);

// Whether `text` may stand as one component of a path built from outside
// text (a command line, a server, a file): 1 to 64 of A-Z, a-z, 0-9, "_" and
// "-". Such text never adds a level, an index or an array element.
bool is_plain_key(std::string_view text);

}  // namespace qorjson
