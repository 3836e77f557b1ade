#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "platform/secrets.hpp"

namespace tarnwick::platform {

void keep_memory_out_of_dumps() {
  // Either alone may be undone (a core pattern that pipes to a handler ignores the limit), so
  // both; failing changes nothing the program relies on.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace tarnwick::platform
