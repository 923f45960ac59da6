/*
 * Builds a mailto link from encoded fields, adding '?' and '&' only where a non-empty field needs
 * them.
 */
#include "base/mailto.h"

#include "base/url_encoding.h"

namespace vopa {

std::string mailto::as_string() const {
  std::string query;
  if (!subject.empty()) query = "subject=" + urlencode(subject, urlencode_strict, false);
  if (!body.empty()) {
    if (!query.empty()) query += '&';
    query += "body=" + urlencode(body, urlencode_strict, false);
  }
  return "mailto:" + to + (query.empty() ? "" : "?" + query);
}

}  // namespace vopa
