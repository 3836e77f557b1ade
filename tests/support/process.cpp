#include "support/process.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <stdexcept>

extern char** environ;

namespace tarnwick::testing {

namespace {

// argv and the environment (ours with the given values on top) in the form posix_spawn takes.
class SpawnArgs {
 public:
  SpawnArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
      : argv_(argv) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    for (const auto& [k, v] : merged) env_strings_.push_back(k + "=" + v);
    for (auto& s : env_strings_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
    for (auto& s : argv_) args_.push_back(s.data());
    args_.push_back(nullptr);
  }

  // Starts the program with the given descriptors as its fd 0, 1 (and 2); throws when it
  // cannot be started.
  pid_t spawn(std::initializer_list<int> std_fds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int target = 0;
    for (int fd : std_fds) posix_spawn_file_actions_adddup2(&actions, fd, target++);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args_[0], &actions, nullptr, args_.data(), envp_.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv_.at(0) + ": " + std::strerror(rc));
    return pid;
  }

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> env_strings_;
  std::vector<char*> envp_, args_;
};

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::exception_ptr failure;
  try {
    pid_ = SpawnArgs(argv, env).spawn({in_pipe[0], out_pipe[1]});
  } catch (...) {
    failure = std::current_exception();
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  if (failure) std::rethrow_exception(failure);
}

Finished run_program(const std::vector<std::string>& argv, const std::string& input,
                     const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = SpawnArgs(argv, env).spawn({in_pipe[0], out_pipe[1], err_pipe[1]});
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // A child that stops reading must neither block nor kill us: input goes in as it is taken.
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  Finished done;
  std::size_t written = 0;
  int in = in_pipe[1];
  if (input.empty()) {
    ::close(in);
    in = -1;
  }
  std::string* sinks[] = {&done.out, &done.err};
  int outs[] = {out_pipe[0], err_pipe[0]};
  while (outs[0] >= 0 || outs[1] >= 0) {
    pollfd fds[3] = {{outs[0], POLLIN, 0}, {outs[1], POLLIN, 0}, {in, POLLOUT, 0}};
    if (::poll(fds, 3, 30000) <= 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (outs[i] < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = ::read(outs[i], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(outs[i]);
        outs[i] = -1;
      } else {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      }
    }
    if (in >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(in);
        in = -1;
      }
    }
  }
  for (int fd : {outs[0], outs[1], in}) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  done.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return done;
}

Child::~Child() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void Child::write_line(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(in_, p, left);
    if (n <= 0) throw std::runtime_error("write to child failed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{out_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int Child::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  waited_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> RelaySim::command(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{TARNWICK_RELAY_SIM, "--port", "0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

RelaySim::RelaySim(const std::vector<std::string>& extra_args) : child(command(extra_args)) {
  while (auto line = child.read_line()) {
    const std::string demo = "demo account: email=";
    if (line->starts_with(demo)) {
      auto pw = line->find(" password=");
      demo_email = line->substr(demo.size(), pw - demo.size());
      demo_password = line->substr(pw + 10);
    }
    const std::string ready = "listening on ";
    if (line->starts_with(ready)) {
      root = line->substr(ready.size());
      return;
    }
  }
  throw std::runtime_error("relay-sim did not start");
}

std::string admin_request(const std::string& root, const std::string& method,
                          const std::string& path, const std::string& body) {
  httplib::Client client(root);
  auto res = method == "GET"      ? client.Get(path)
             : method == "DELETE" ? client.Delete(path)
                                  : client.Post(path, body, "application/json");
  if (!res) throw std::runtime_error("admin request failed: " + path);
  return res->body;
}

}  // namespace tarnwick::testing
