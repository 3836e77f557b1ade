#include "platform/files.hpp"

#include <atomic>
#include <random>
#include <string>

namespace tarnwick::platform {

std::filesystem::path unique_temporary(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  // Appended piece by piece: g++ 12 takes "." + std::string at -O2 for an overlapping copy
  // (a false -Wrestrict).
  std::string ending = ".";
  ending += std::to_string(salt);
  ending += '-';
  ending += std::to_string(counter++);
  ending += ".tmp";
  std::filesystem::path temp = target;
  temp += ending;
  return temp;
}

}  // namespace tarnwick::platform
