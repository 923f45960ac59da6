#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Splitting, joining and searching byte strings. Every comparison is byte by
// byte.

// Cuts the next token from the front of *text: drops every leading
// delimiter, then returns the text before the next delimiter and removes it
// and that delimiter (the whole rest when there is none). Throws the function
// exception "strtok" when nothing is left after the leading delimiters.
std::string strtok(std::string* text, const std::string& delimiter);

// Appends every piece between separators, empty pieces included, and always
// the last piece (an empty text gives one empty piece).
void tokenize(std::vector<std::string>* list, const std::string& text, char separator);
// As above; a piece ends at any character of `separators`. With no
// separators the whole text is one piece.
void tokenize(std::vector<std::string>* list, const std::string& text,
              const std::string& separators);
// As tokenize, with empty pieces skipped.
void get_tokens(std::vector<std::string>* list, const std::string& text, char separator);
void get_tokens(std::vector<std::string>* list, const std::string& text,
                const std::string& separators);

// The `count` elements from index `first` (fewer at the end of the list; all
// the rest for the largest size value), with `separator` between them.
std::string join_ntokens(const std::string& separator, const std::vector<std::string>& list,
                         std::size_t first, std::size_t count);
std::string join_tokens(const std::string& separator, const std::vector<std::string>& list);

// Cut at the first `separator` only: the text before and after it, or the
// whole text alone when it does not occur.
std::vector<std::string> split_string(const std::string& text, const std::string& separator);

// Replaces every occurrence of `from`, left to right, without rescanning the
// inserted text; true when anything was replaced. An empty `from` replaces
// nothing.
bool replace_all(std::string& text, const std::string& from, const std::string& to);

// Removes tabs, line feeds, carriage returns and spaces at both ends.
void trim(std::string* text);

bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
// Prefix test on the ASCII-lower-cased texts.
bool starts_with_ignores_case(const std::string& text, const std::string& prefix);
