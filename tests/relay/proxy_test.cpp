// libcurl's proxy variables: the relay over HTTPS through a loopback CONNECT proxy of the test's
// own when https_proxy names it, and straight to the relay when no_proxy names the relay's host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "relay/http.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

// An HTTP proxy that knows only CONNECT, as the proxies in front of offices do for HTTPS: it notes
// each target, connects to it (loopback only) and carries the bytes both ways.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    accepting_ = std::thread([this] {
      for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        std::lock_guard lock(mutex_);
        tunnels_.emplace_back([this, client] { tunnel(client); });
      }
    });
  }
  ~ConnectProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    ::close(listener_);
    for (auto& t : tunnels_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void tunnel(int client) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head += c;
    std::string method, target;
    std::istringstream(head) >> method >> target;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(method + " " + target);
    }
    int server = -1;
    auto colon = target.rfind(':');
    if (method == "CONNECT" && target.starts_with("127.0.0.1:") && colon != std::string::npos) {
      server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
      if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(server);
        server = -1;
      }
    }
    const std::string answer = server >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                           : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    bool open = ::write(client, answer.data(), answer.size()) > 0 && server >= 0;
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    while (open && !stopping_) {
      if (::poll(ends, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
        open = n > 0 && ::write(ends[1 - i].fd, buffer, static_cast<std::size_t>(n)) == n;
      }
    }
    if (server >= 0) ::close(server);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> tunnels_;
  std::thread accepting_;
};

class Proxy : public ::testing::Test {
 protected:
  Proxy() {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key() + " -out " +
                      cert() + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1" +
                      " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "no_proxy", "NO_PROXY"}) {
      env.unset(name);
    }
  }
  std::string cert() const { return (dir.path() / "cert.pem").string(); }
  std::string key() const { return (dir.path() / "key.pem").string(); }
  // Signs in with the demo account over HTTPS, trusting only the simulator's certificate.
  long sign_in(const testing::RelaySim& sim) {
    HttpRequest login{"POST",
                      sim.root + "/api/v1/auth/login",
                      {},
                      {{"Content-Type", "application/json"}},
                      json{{"email", sim.demo_email}, {"password", sim.demo_password}}.dump()};
    auto reply = new_http_client({cert()})->send(login);
    return reply ? reply->status : -1;
  }

  testing::TempDir dir;
  testing::ScopedEnv env;
};

TEST_F(Proxy, HttpsProxyCarriesTheRelayThroughConnect) {
  testing::RelaySim sim({"--cert", cert(), "--key", key()});
  ASSERT_TRUE(sim.root.starts_with("https://127.0.0.1:"));
  ConnectProxy proxy;
  env.set("https_proxy", proxy.url());
  EXPECT_EQ(sign_in(sim), 200);
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT " + sim.root.substr(8)});
}

TEST_F(Proxy, NoProxyNamesHostsThatAreReachedDirectly) {
  testing::RelaySim sim({"--cert", cert(), "--key", key()});
  ConnectProxy proxy;
  env.set("https_proxy", proxy.url());
  env.set("no_proxy", "localhost,127.0.0.1");
  EXPECT_EQ(sign_in(sim), 200);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(Proxy, AProxyThatRefusesTheTunnelIsNoConnection) {
  testing::RelaySim sim({"--cert", cert(), "--key", key()});
  ConnectProxy proxy;
  env.set("https_proxy", proxy.url());
  HttpRequest elsewhere{"GET", "https://192.0.2.1:9/api/v1/auth/me", {}, {}, std::nullopt};
  auto reply = new_http_client({cert()})->send(elsewhere);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), TransportFailure::Unreachable);
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT 192.0.2.1:9"});
}

}  // namespace
}  // namespace tarnwick
