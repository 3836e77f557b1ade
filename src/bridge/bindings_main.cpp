// tarnwick-bindings [FILE]: writes the page's generated command bindings to FILE (only when they
// differ, so the page is not rebuilt for nothing), or to standard output.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bridge/bindings.hpp"

int main(int argc, char** argv) {
  const std::string text = tarnwick::page_bindings();
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream current;
    current << in.rdbuf();
    if (in && current.str() == text) return 0;
  }
  // Several build folders may write it at once: each renames a whole file of its own into place.
  std::filesystem::path target(argv[1]);
  std::filesystem::path temp = target;
  temp += ".tmp" + std::to_string(::getpid());
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  std::error_code ec;
  if (out) std::filesystem::rename(temp, target, ec);
  if (!out || ec) {
    std::filesystem::remove(temp, ec);
    std::cerr << "tarnwick-bindings: cannot write " << target << "\n";
    return 1;
  }
  return 0;
}
