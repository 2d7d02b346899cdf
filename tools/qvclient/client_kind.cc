#include "qvclient/client_kind.h"

#include "qvclient/protocol.h"

namespace deriredi::qvclient {
namespace {

constexpr struct {
  ClientKind kind;
  const char* name;
} kNames[] = {
    {ClientKind::kNone, "none"},         {ClientKind::kHonest, "honest"},     {ClientKind::kOldVersion, "old"},
    {ClientKind::kWrongCode, "badcode"}, {ClientKind::kTampered, "tampered"}, {ClientKind::kSlow, "slow"},
};

}  // namespace

ClientBehaviour BehaviourOf(ClientKind kind) {
  ClientBehaviour behaviour{std::string(kCurrentVersion), std::string(kAccessCode), false, false};
  switch (kind) {
    case ClientKind::kOldVersion:
      behaviour.version = "1.3.039";
      break;
    case ClientKind::kWrongCode:
      behaviour.access_code = "12345678";
      break;
    case ClientKind::kTampered:
      behaviour.tamper = true;
      break;
    case ClientKind::kSlow:
      behaviour.stall = true;
      break;
    case ClientKind::kNone:
    case ClientKind::kHonest:
      break;
  }
  return behaviour;
}

const char* ClientKindName(ClientKind kind) {
  for (const auto& entry : kNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

bool ParseClientKind(std::string_view name, ClientKind* kind) {
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

std::string ClientKindList() {
  std::string list;
  for (const auto& entry : kNames) list += (list.empty() ? "" : ", ") + std::string(entry.name);
  return list;
}

}  // namespace deriredi::qvclient
