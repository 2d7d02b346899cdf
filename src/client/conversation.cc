#include "client/conversation.h"

namespace deriredi {

void HandleClientConnection(ServerCore& core, TcpConnection& connection) {
  std::string error;
  if (!connection.Close(&error)) {
    core.report.Console(core.report.TimeStampPrefix() + connection.PeerAddress() + ": \"" + error + "\" (c)");
  }
}

}  // namespace deriredi
