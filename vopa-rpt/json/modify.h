#pragma once

#include <string>
#include <utility>

#include "json/element.h"

namespace qorjson {

// One change of a document: the element to store at a path (a null element
// removes the path).
struct modify {
  modify() = default;
  modify(std::string path_, element value_) : path(std::move(path_)), value(std::move(value_)) {}

  std::string path;
  element value;
};

}  // namespace qorjson
