// DERiredi: the anti-cheat companion of one game server. Runs until "quit"
// on the console or a control signal; every end of the process has exit
// status 0.

#include "app/entry.h"
#include "platform/process.h"

int main() { deriredi::EndProcess(deriredi::RunService(*deriredi::DefaultEnv())); }
