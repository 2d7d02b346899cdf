// HandleClientConnection: the conversation with one anti-cheat client, run
// once on the connection's own thread by the client service.
//
// For now the service takes no reports yet: the handler only closes the
// connection, reporting a failure to close on the console.

#pragma once

#include "core/server_core.h"
#include "platform/env.h"

namespace deriredi {

void HandleClientConnection(ServerCore& core, TcpConnection& connection);

}  // namespace deriredi
