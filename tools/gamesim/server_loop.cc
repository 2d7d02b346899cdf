#include "gamesim/server_loop.h"

#include <cstdio>

#include "core/text.h"

namespace deriredi::gamesim {

std::string DescribeBytes(std::string_view data) {
  std::string text;
  for (const char c : data) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte >= 0x20 && byte < 0x7F && byte != '\\' ? std::string(1, c) : HexEscape(byte);
  }
  return text;
}

std::string TimeStamped(Env& env, std::string_view text) {
  const LocalTime now = DecodeDateTime(env.Now());
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", now.hour, now.minute, now.second);
  return std::string(stamp) + std::string(text);
}

SimServer::SimServer(Env& env, UdpSocket& socket, GameServerSim& sim, Verbosity verbosity,
                     qvclient::ClientFleet* fleet)
    : env_(env), socket_(socket), sim_(sim), verbosity_(verbosity), fleet_(fleet) {}

void SimServer::Print(std::string_view text) { env_.WriteLine(TimeStamped(env_, text)); }

void SimServer::CarryOutClientOrders() {
  for (const ClientOrder& order : sim_.TakeClientOrders()) {
    if (fleet_ == nullptr) continue;
    switch (order.kind) {
      case ClientOrder::Kind::kLaunch:
        fleet_->Launch(order.user_id, order.name, order.client, order.target);
        break;
      case ClientOrder::Kind::kRename:
        fleet_->Rename(order.user_id, order.name);
        break;
      case ClientOrder::Kind::kRetire:
        fleet_->Retire(order.user_id);
        break;
    }
  }
}

void SimServer::PrintEvents() {
  for (const SimEvent& event : sim_.TakeEvents()) {
    if (event.level == SimEvent::Level::kRoutine && verbosity_ == Verbosity::kQuiet) continue;
    Print(event.text);
  }
}

void SimServer::RunOnce(int timeout_ms) {
  std::string data;
  Ipv4Endpoint from;
  switch (socket_.Receive(timeout_ms, &data, &from)) {
    case UdpSocket::Receipt::kDatagram: {
      if (verbosity_ == Verbosity::kVerbose) Print("<- " + FormatEndpoint(from) + " " + DescribeBytes(data));
      const std::vector<std::string> replies = sim_.HandleDatagram(from, data, env_.Now());
      PrintEvents();
      for (const std::string& reply : replies) {
        if (verbosity_ == Verbosity::kVerbose) Print("-> " + FormatEndpoint(from) + " " + DescribeBytes(reply));
        if (!socket_.SendTo(from, reply)) Print("ERROR: cannot send the reply to " + FormatEndpoint(from));
      }
      break;
    }
    case UdpSocket::Receipt::kTimeout:
      break;
    case UdpSocket::Receipt::kError:
      Print("ERROR: receiving failed");
      // A socket that keeps failing must not spin the processor.
      env_.SleepMs(timeout_ms);
      break;
  }
  sim_.Advance(env_.Now());
  PrintEvents();
  CarryOutClientOrders();
}

void SimServer::Run(const std::atomic<bool>& stop) {
  while (!stop.load()) RunOnce(kTickMs);
}

}  // namespace deriredi::gamesim
