#pragma once

#include <string>

namespace tarnwick::platform {

// Keeps the process's memory (the signed-in password, tokens, API keys) out of crash dumps:
// Linux turns core dumps off for the process (not dumpable, core size limit 0), Windows keeps the
// heap out of Windows Error Reporting's dumps and shows no crash dialog.
void keep_memory_out_of_dumps();

// Overwrites a secret's bytes in a way the compiler keeps, then empties it.
void wipe(std::string& secret);

}  // namespace tarnwick::platform
