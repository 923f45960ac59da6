#include "tools/relay/endpoint.h"

#include <mbedtls/ssl.h>

#include "base/exception.h"
#include "support/child_process.h"
#include "tunnel/websocket_frame.h"
