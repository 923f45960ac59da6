#include "http/http_status_text.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpStatusText, TableAndClassFallbacks) {
  riro::http_init_error_codes();
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {203, "Non-Authoritative Information"},
      {307, "Temporary Redirect"},
      {407, "Proxy Authentication Required"},
      {414, "Request-URI Too Long"},
      {505, "HTTP Version Not Supported"},
      // Codes without an entry fall back to their class.
      {199, "OK"},
      {299, "OK"},
      {306, "Redirect"},
      {418, "Error"},
      {599, "Error"},
      {600, ""},
      {99, ""},
      {-404, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(riro::get_http_response_text(c.code), c.text) << c.code;
}

TEST(HttpStatusText, InitTwiceKeepsTable) {
  riro::http_init_error_codes();
  riro::http_init_error_codes();
  EXPECT_EQ(riro::get_http_response_text(404), "Not Found");
}

}  // namespace
