#pragma once

#include <string>

namespace qor_tesna {

// The web page on which a customer joins the session whose code a download
// link carries (the argument after "--connect" in its "cmdline" query
// parameter): scheme://host[:port]/join/<code>, the port left out when it is
// the scheme's own. A "www-*." in host reads as "www.". The code may hold
// only digits and blanks; blanks go into the link as "%20". Returns "" when
// either argument is empty or the link carries no such code; never throws.
std::string get_join_page_url(const std::string& download_link, const std::string& host);

}  // namespace qor_tesna
