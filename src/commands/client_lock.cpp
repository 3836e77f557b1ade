#include "commands/client_lock.hpp"

#include <thread>

#include "storage/store.hpp"

namespace tarnwick::commands {

Result<platform::FileLock> lock_client_files(std::string_view client,
                                             std::chrono::milliseconds wait) {
  auto folder = store::open_data_folder();
  if (!folder) return folder.error();
  const auto file = *folder / ("client-" + std::string(client) + ".lock");
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto lock = platform::FileLock::acquire(file, platform::FileLock::Wait::DontBlock);
    if (lock) return std::move(*lock);
    if (lock.error() == platform::FileLock::Error::NotOurs) {
      return fail(store::not_private_message(file));
    }
    if (lock.error() == platform::FileLock::Error::Failed) {
      return fail("无法在本机数据目录中创建客户端配置的锁文件，请检查本机数据目录的访问权限。");
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail(kClientBusyMessage);
    // The other process's change takes a fraction of a second; polling finds its end soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarnwick::commands
