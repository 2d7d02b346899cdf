/*
 * Joins the five counts into one health line in a fixed order.
 */
#include "core/health.h"

namespace deriredi {

std::string HealthLineText(const HealthFigures& f) {
  return "Health: " + std::to_string(f.players) + " players watched, " + std::to_string(f.reports) +
         " reports received, " + std::to_string(f.screenshots) + " screenshots stored, " +
         std::to_string(f.commands) + " commands sent, " + std::to_string(f.errors) +
         " errors since the last health line";
}

}  // namespace deriredi
