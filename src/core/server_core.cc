/*
 * The report takes ShotsDir from the member settings, which is initialised before it.
 */
#include "core/server_core.h"

namespace deriredi {

ServerCore::ServerCore(Env& env_in, Settings settings_in)
    : env(env_in), settings(std::move(settings_in)), report(env_in, settings.ShotsDir) {}

}  // namespace deriredi
