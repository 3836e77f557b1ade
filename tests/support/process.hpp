#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A child process with pipes on stdin and stdout (stderr inherited), killed at the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write_line(const std::string& line);
  void close_stdin();
  // The next line of output, or nullopt at end of output or after the timeout.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for the exit and returns the exit status (-1 on a signal).
  int wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool waited_ = false;
};

// A program run to its end with the given stdin; both output streams kept apart.
struct Finished {
  int exit = -1;  // -1 after a signal
  std::string out;
  std::string err;
};
Finished run_program(const std::vector<std::string>& argv, const std::string& input = "",
                     const std::map<std::string, std::string>& env = {});

// Starts relay-sim on a free port and returns its root once it listens.
struct RelaySim {
  explicit RelaySim(const std::vector<std::string>& extra_args = {});
  std::string root;
  std::string demo_email;
  std::string demo_password;
  Child child;

 private:
  static std::vector<std::string> command(const std::vector<std::string>& extra);
};

// One HTTP request to relay-sim's admin endpoint (loopback); returns the body.
std::string admin_request(const std::string& root, const std::string& method,
                          const std::string& path, const std::string& body = "");

}  // namespace tarnwick::testing
