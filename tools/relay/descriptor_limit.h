#pragma once

namespace standin {

// The open file descriptors a relay serving `max_connections` at once may
// need: those of each connection (connection_io.h), the refused ones it
// keeps while they read their answer (refused_connections.h), and a margin
// for its listeners, state, standard streams and the files its services
// open.
int descriptors_needed(int max_connections);

// Raises the process's soft limit of open descriptors to `needed` when it
// is lower. Throws vopa::exception, naming both numbers, when the hard limit
// is lower still: such a relay would run out of descriptors under load.
void ensure_descriptor_limit(int needed);

}  // namespace standin
