#pragma once

#include <string>

// Quoting for HTML text and attribute values: '&' becomes "&amp;", '<'
// "&lt;", '>' "&gt;", '"' "&quot;" and '\'' "&#39;"; every other byte is
// copied.
std::string escape_html(const std::string& text);
// Appends the escaped text to out.
void escape_html(std::string& out, const std::string& text);

// Appends ` name="<escaped value>"`.
void add_attribute_html(std::string& out, const std::string& name, const std::string& value);
