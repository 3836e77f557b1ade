/*
 * Reports a fatal error on standard error, flushing it at once.
 */
#include <iostream>

#include "shell/shell.hpp"

namespace tarnwick {

void show_fatal_error(const std::string& message) {
  std::cerr << "tarnwick: the application failed to run: " << message << std::endl;
}

}  // namespace tarnwick
