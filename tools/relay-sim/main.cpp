// relay-sim: a loopback-only stand-in for the relay's account service and model gateway.
#include <httplib.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "connection_pool.hpp"
#include "sim_data.hpp"
#include "sim_server.hpp"
#include "sim_state.hpp"

namespace tarnwick::relay_sim {
namespace {

// Printed to stdout for --help and to stderr after an unknown option. A new option has to be added
// here, to the known list in parse_options and to its chain of branches.
constexpr const char* kUsage =
    "usage: relay-sim [--port N] [--data FILE] [--token-ttl SECONDS] [--token-uses N]\n"
    "                 [--max-page-size N] [--latency MS] [--cert FILE --key FILE]\n";

// An option not given keeps these defaults. Port 0 asks the system for a free port, an empty
// data_file selects the built-in demo data, and the certificate and key are either both empty
// (plain HTTP) or both set (TLS).
struct Options {
  int port = 0;
  std::string data_file;
  std::string cert_file;
  std::string key_file;
  SimOptions sim;
};

// Succeeds only when from_chars consumes the whole text, so "12x", " 12", "+12" and "" are
// refused, and a number too big for 64 bits fails through ec instead of wrapping. out is written
// only on success.
bool parse_count(const std::string& text, std::int64_t max, std::int64_t& out) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0 || v > max) {
    return false;
  }
  out = v;
  return true;
}

// Fills the options; false with a message on stderr when the command line is wrong.
bool parse_options(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inline_value = false;
    // Splits "--port=8080" at the first '=' into "--port" and "8080". Any later '=' stays in the
    // value, so file paths may contain it. The value has to be copied out before resize cuts arg.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inline_value = true;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    bool known = arg == "--port" || arg == "--data" || arg == "--token-ttl" ||
                 arg == "--token-uses" || arg == "--max-page-size" || arg == "--latency" ||
                 arg == "--cert" || arg == "--key";
    // Checked before a value is fetched, so that an unknown option at the end of the line is
    // reported as unknown and not as lacking a value.
    if (!known) {
      std::cerr << "relay-sim: unknown option " << arg << "\n" << kUsage;
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        std::cerr << "relay-sim: " << arg << " needs a value\n";
        return false;
      }
      // Takes the next argument whatever it looks like: "--data --port" names a file called
      // "--port". Advancing i keeps the loop from reading the value again as an option.
      value = argv[++i];
    }
    std::int64_t n = 0;
    // Leaves the result in n for the branches below. parse_count knows only the upper bound, so
    // the lower one is tested here: "--max-page-size 0" parses but falls below the minimum of 1.
    auto number = [&](std::int64_t min, std::int64_t max) {
      if (parse_count(value, max, n) && n >= min) return true;
      std::cerr << "relay-sim: " << arg << " needs a whole number from " << min << " to " << max
                << ", got '" << value << "'\n";
      return false;
    };
    if (arg == "--port") {
      if (!number(0, 65535)) return false;
      opt.port = static_cast<int>(n);
    } else if (arg == "--token-ttl") {
      // The limit is 100 years, 3,153,600,000 seconds. That is more than a 32-bit int holds, so
      // the LL suffix is needed to make the multiplication 64-bit.
      if (!number(0, 100LL * 365 * 24 * 3600)) return false;
      opt.sim.token_ttl_seconds = n;
    } else if (arg == "--token-uses") {
      if (!number(0, INT64_MAX)) return false;
      opt.sim.token_uses = n;
    } else if (arg == "--max-page-size") {
      if (!number(1, 1000000)) return false;
      opt.sim.max_page_size = n;
    } else if (arg == "--latency") {
      if (!number(0, 60000)) return false;
      opt.sim.latency_ms = n;
    } else if (arg == "--data") {
      opt.data_file = value;
    } else if (arg == "--cert") {
      opt.cert_file = value;
    } else if (arg == "--key") {
      opt.key_file = value;
    }
  }
  // True when exactly one of the two is empty. It can only be tested after the loop, since the
  // options come in any order.
  if (opt.cert_file.empty() != opt.key_file.empty()) {
    std::cerr << "relay-sim: --cert and --key go together\n";
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

int run(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, opt)) return 2;

  std::string text(demo_data_text());
  if (!opt.data_file.empty() && !read_file(opt.data_file, text)) {
    std::cerr << "relay-sim: cannot read " << opt.data_file << "\n";
    return 1;
  }
  auto data = load_sim_data(text);
  if (!data) {
    std::cerr << "relay-sim: " << (opt.data_file.empty() ? "demo data" : opt.data_file) << ": "
              << data.error().message << "\n";
    return 1;
  }

  // SIGINT and SIGTERM are taken by sigwait below; the server threads inherit the mask
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must not end the process

  std::unique_ptr<httplib::Server> server;
  bool tls = !opt.cert_file.empty();
  if (tls) {
    server = std::make_unique<httplib::SSLServer>(opt.cert_file.c_str(), opt.key_file.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::cerr << "relay-sim: cannot use the certificate " << opt.cert_file << " with the key "
              << opt.key_file << "\n";
    return 1;
  }

  // idle keep-alive connections and slow faults each hold a worker, so keep plenty
  std::atomic<long> accepted{0};
  server->new_task_queue = [&accepted] { return new ConnectionPool(32, accepted); };
  // Accepted sockets inherit TCP_NODELAY from the listener: without it every reused keep-alive
  // request waits about 40 ms (Nagle against delayed ACK). A connection serves any number of
  // requests, as a real relay's does.
  server->set_tcp_nodelay(true);
  // httplib's default sets SO_REUSEPORT, with which a second simulator binds the same port and
  // takes half the connections; SO_REUSEADDR alone still allows a restart over TIME_WAIT.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  if (tls) {
    SSL_CTX_set_info_callback(static_cast<httplib::SSLServer&>(*server).ssl_context(),
                              [](const SSL* ssl, int where, int) {
                                if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
                                auto& connection = ConnectionPool::tag();
                                connection.tls = true;
                                connection.resumed = SSL_session_reused(ssl) == 1;
                              });
  }

  SimState state(std::move(data.value()), opt.sim);
  install_routes(*server, state);

  int port = opt.port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "relay-sim: cannot listen on 127.0.0.1:" << opt.port << "\n";
    return 1;
  }

  std::atomic<bool> ended{false};
  std::thread listener([&server, &ended] {
    server->listen_after_bind();
    ended = true;
  });
  while (!server->is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended) {
    listener.join();
    std::cerr << "relay-sim: the server stopped before it was ready\n";
    return 1;
  }

  // local demo credentials, printed so that whoever starts the simulator can sign in
  for (const auto& a : state.demo_accounts()) {
    std::cout << "demo account: email=" << a.email << " password=" << a.password << "\n";
  }
  std::cout << "listening on " << (tls ? "https" : "http") << "://127.0.0.1:" << port << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server->stop();
  listener.join();
  return 0;
}

}  // namespace
}  // namespace tarnwick::relay_sim

int main(int argc, char** argv) {
  try {
    return tarnwick::relay_sim::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "relay-sim: " << e.what() << "\n";
    return 1;
  }
}
