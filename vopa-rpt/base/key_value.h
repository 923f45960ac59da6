#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Key-value and section texts: lines of key=value, optionally grouped under
// [name] headers. Keys and values are stored without tabs, line feeds,
// carriage returns and spaces at either end.

// Reads key=value lines (the text ends at its first NUL byte; line breaks as
// find_eol; empty lines skipped; everything after the first '=' is the
// value; a later key replaces an earlier one). Throws the function exception
// "parse_map_line" for a line without '=' or with an empty key; the entries
// stored before stay in the map.
void parse_map(std::map<std::string, std::string>& map, const std::string& text);

// Stores one line whose '=' is at `equals`. Throws like parse_map.
void parse_map_line(std::map<std::string, std::string>& map, const std::string& line, std::size_t equals);

// key=value and a line feed for every entry in key order; nothing escaped.
std::string join_map(const std::map<std::string, std::string>& map);

// Groups lines under headers: a line whose first character after spaces and
// tabs is '[' with a ']' later on the line starts the section named by the
// text between them (the rest of the line is ignored). Lines before the
// first header belong to the section with the empty name; empty lines are
// kept; a repeated header appends to the same list.
void parse_sections(std::map<std::string, std::vector<std::string>>& sections, const std::vector<std::string>& lines);

// Sections as maps: every line with an '=' goes through parse_map_line into
// its section's map; other lines are skipped. Returns true; throws like
// parse_map for an empty key.
bool parse_map_2(std::map<std::string, std::map<std::string, std::string>>& sections, const std::vector<std::string>& lines);
