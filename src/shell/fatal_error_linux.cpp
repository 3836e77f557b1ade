#include <iostream>

#include "shell/shell.hpp"

namespace tarnwick {

void show_fatal_error(const Failure& failure) {
  std::cerr << "tarnwick: the application failed to run: " << failure.message << std::endl;
}

}  // namespace tarnwick
