#include "platform/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

// In a child of its own, so that this test process keeps its dumps (the sanitizers need them).
TEST(Secrets, AProcessKeptOutOfDumpsLeavesNoCore) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    keep_memory_out_of_dumps();
    rlimit core{};
    bool off = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && ::getrlimit(RLIMIT_CORE, &core) == 0 &&
               core.rlim_cur == 0 && core.rlim_max == 0;
    ::_exit(off ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "still dumpable, or a core could still be written";
}

TEST(Secrets, AWipedSecretLeavesNoByteBehind) {
  std::string secret(100, 'p');
  const char* bytes = secret.data();
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  // The buffer is still the string's own (clearing keeps it); none of the password is left in it.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], '\0') << i;
}

}  // namespace
}  // namespace tarnwick::platform
