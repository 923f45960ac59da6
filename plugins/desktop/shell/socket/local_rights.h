#pragma once

namespace desktop {

// Whether this process has the computer's administrator rights (its
// effective user is root); what the socket tells the peer about itself.
bool running_as_administrator();

}  // namespace desktop
