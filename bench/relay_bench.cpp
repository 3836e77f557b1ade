// What the relay commands cost on a far network: relay-sim over HTTPS with a simulated round trip,
// every figure set against a baseline measured in the same run.
//
//   relay_bench RELAY_SIM [--latency MS] [--reps N]
//
// (a) list_group_keys over 50 key pages, against one handshake plus 50 round trips made by a bare
//     libcurl loop on one kept-alive connection; (b) connections and TLS handshakes of each of
//     the sixteen commands on its usual path; and the CPU a new connection costs, by how libcurl
//     holds the CA store. The clients of earlier rounds (a fresh handle every request; one handle
//     per command, nothing kept after it) are rebuilt here in plain libcurl beside the client now.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "base/json.hpp"
#include "base/settings.hpp"
#include "commands/app_state.hpp"
#include "relay/http.hpp"

// Runs a series of benchmarks against a simulator child process and prints the results as Markdown
// tables, with times shown as ratios to a baseline taken in the same run. `run` prepares a
// temporary folder with a certificate, CA bundle, data files and home, then starts a `RelaySim`
// for each part. Commands go through `Core`, whose HTTP client depends on the chosen `Kind`, while
// `Curl` makes the baseline and admin requests beside it. `take_counts` reads the simulator's
// counters between steps, so a call made before the measured work discards what setup caused.
// Failures travel as exceptions up to `main`.
extern char** environ;

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sets both the number of keys in group 1 and the number of baseline requests. The two agree only
// while the simulator serves one key a page.
constexpr int kPages = 50;
constexpr const char* kEmail = "bench@tarnwick.example";
constexpr const char* kPassword = "bench-password";

// Creates missing parent folders and replaces an existing file. A failed write is not reported to
// the caller.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string, not an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// RUSAGE_SELF adds up all threads of this process but leaves out children, so the simulator's side
// of the TLS work is not counted. User and system time are summed: 1 s plus 250000 µs gives 1.25.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// One account; group 1 (OpenAI) holds 50 keys, one a page; group 2 (Anthropic) one key.
std::string sim_data() {
  // Key ids run from 1 to 50 here, and the Claude key gets 100. The steps in `bench_commands` and
  // `bench_check` name these ids literally, so they must change together.
  ordered_json keys = ordered_json::array();
  for (int i = 1; i <= kPages; ++i) {
    // Starting from 100000 keeps the number at six digits, so the secrets are all equally long:
    // key 7 gets 100007 and key 50 gets 100050.
    std::string secret = "sk-bench-" + std::to_string(100000 + i) + "-0123456789abcdef";
    keys.push_back({{"id", i},
                    {"key", secret},
                    {"name", "key-" + std::to_string(i)},
                    {"group_id", 1},
                    {"status", "active"},
                    {"expires_at", nullptr},
                    {"quota", 0},
                    {"quota_used", 0}});
  }
  keys.push_back({{"id", 100},
                  {"key", "sk-bench-claude-0123456789abcdef"},
                  {"name", "claude"},
                  {"group_id", 2},
                  {"status", "active"},
                  {"expires_at", nullptr},
                  {"quota", 0},
                  {"quota_used", 0}});
  ordered_json data = {
      {"groups",
       {{{"id", 1}, {"name", "OpenAI"}, {"platform", "openai"}, {"models", {"gpt-5.1-codex"}}},
        {{"id", 2},
         {"name", "Claude"},
         {"platform", "anthropic"},
         {"models", {"claude-sonnet-4-5"}}}}},
      {"accounts",
       {{{"email", kEmail}, {"password", kPassword}, {"balance", 10.5}, {"keys", keys}}}}};
  return data.dump();
}

// Owns one simulator process: the constructor returns only once the child has announced its
// address, and the destructor stops it. Clients should be destroyed before it, so that they never
// talk to a process that is gone.
class RelaySim {
 public:
  // Takes `args` by value because it puts the program's name in front, as the child's argv[0].
  // `posix_spawn` does not search PATH, so `program` must be a path.
  RelaySim(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    int out[2];
    // Close-on-exec keeps both pipe ends from leaking into the child. The copy that dup2 makes on
    // descriptor 1 does not carry the flag, so the child's standard output still reaches the pipe.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    // These pointers refer into the strings of `args`, which must therefore stay unchanged until
    // the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its writing end. Otherwise the pipe would stay open after the child
    // died, and the read below would wait for the timeout instead of seeing end of file.
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    std::string text;
    char buf[512];
    // Output may arrive in pieces, so the loop goes on until the newline after the address is
    // there too. Stopping at the marker alone could cut the address short.
    while (text.find("listening on ") == std::string::npos ||
           text.find('\n', text.find("listening on ")) == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      // The 30 seconds apply to each wait, not to the whole start. A timeout, an error or end of
      // file leaves the loop, and the check below decides whether enough text came in.
      if (poll(&p, 1, 30000) <= 0) break;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    auto at = text.find("listening on ");
    if (at == std::string::npos) throw std::runtime_error("relay-sim did not start: " + text);
    // The marker is 13 characters long. For "listening on URL" and a newline, `at` is 0 and the
    // newline stands at 16, so the length is 16 - 0 - 13 = 3 and `root` becomes "URL".
    root = text.substr(at + 13, text.find('\n', at) - at - 13);
  }
  // Waiting after the signal reaps the child and makes sure it has ended before the next simulator
  // starts or the temporary folder is removed.
  ~RelaySim() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string root;

 private:
  pid_t pid_ = -1;
};

// The client as it was in earlier rounds, in plain libcurl with nothing kept for the process:
// one easy handle for the client's life (connection and CA store cached with the handle), or,
// before that, a fresh handle for every request.
class EarlierClient final : public HttpClient {
 public:
  EarlierClient(std::string ca_file, bool handle_per_request)
      : ca_file_(std::move(ca_file)), per_request_(handle_per_request) {}
  ~EarlierClient() override {
    if (h_) curl_easy_cleanup(h_);
  }
  // The class owns a raw handle, and a copy would clean up the same one twice.
  EarlierClient(const EarlierClient&) = delete;
  EarlierClient& operator=(const EarlierClient&) = delete;

  Result<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
    // Dropping the handle also drops its connection, TLS sessions and parsed CA store, so in this
    // mode every request pays for all of them again.
    if (per_request_ && h_) {
      curl_easy_cleanup(h_);
      h_ = nullptr;
    }
    if (!h_) h_ = curl_easy_init();
    // Reset clears the options of the previous request but keeps live connections and cached
    // sessions, which is what lets the one-handle mode reuse its connection.
    curl_easy_reset(h_);
    std::string url = url_with_query(request);
    // A header name with nothing after the colon tells libcurl to leave out the header it would
    // add itself. Without "Expect:", a larger POST could wait for a 100 Continue and spoil the
    // timing.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headers = curl_slist_append(headers, "Accept:");
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    std::string body;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    // -1 keeps the parsed CA store for as long as the handle lives. It takes effect only together
    // with the cleared CA folder below.
    curl_easy_setopt(h_, CURLOPT_CA_CACHE_TIMEOUT, -1L);
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h_, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(
        h_, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body);
    if (request.method == "POST") {
      // libcurl does not copy POSTFIELDS, so `sent` must refer to the request's own body or to
      // `empty_`, both of which outlive the transfer.
      const std::string& sent = request.body ? *request.body : empty_;
      curl_easy_setopt(h_, CURLOPT_POST, 1L);
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, sent.data());
      // The explicit size lets a body contain zero bytes; without it libcurl would measure the
      // data with strlen.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    }
    CURLcode rc = curl_easy_perform(h_);
    curl_slist_free_all(headers);
    // Every libcurl error becomes the same failure, and a partly received body is dropped. An HTTP
    // error status is not a failure here: it is returned as a normal response.
    if (rc != CURLE_OK) return TransportFailure::NoReply;
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{status, std::move(body)};
  }

 private:
  std::string ca_file_;
  bool per_request_;
  CURL* h_ = nullptr;
  // Gives a POST without a body a valid pointer with size 0. With a null pointer libcurl would try
  // to read the body through its read callback.
  const std::string empty_;
};

enum class Kind { HandlePerRequest, HandlePerCommand, ProcessCache };
struct Mode {
  const char* name;
  Kind kind;
};
// The order is that of the table columns in `bench_commands`, which takes its request counts from
// the last entry. `ProcessCache` therefore has to stay last.
constexpr Mode kModes[] = {
    {"a new handle each request (two rounds ago)", Kind::HandlePerRequest},
    {"one handle per command, nothing kept after it (last round)", Kind::HandlePerCommand},
    {"connections, TLS sessions and the CA store kept for the process (now)", Kind::ProcessCache}};

// The core as the window runs it, pointed at the simulator, trusting the test certificate.
class Core {
 public:
  Core(const std::string& root, const std::string& ca_file, Kind kind)
      : settings_(Settings::for_root(root)),
        dispatcher_(Context{state_, settings_, services_}, runner_) {
    // The factory is installed in the constructor's body, after the dispatcher is built but before
    // the first `call`. It captures the path and kind by value, so it does not depend on the
    // constructor's arguments staying alive.
    services_.new_http_client = [ca_file, kind]() -> std::unique_ptr<HttpClient> {
      if (kind == Kind::ProcessCache) return new_http_client(HttpClientOptions{ca_file});
      return std::make_unique<EarlierClient>(ca_file, kind == Kind::HandlePerRequest);
    };
  }
  // Turns the dispatcher's callback into a blocking call, so a caller's clock covers the whole
  // command. The callback refers to the local promise, so the function must not return before the
  // answer is there.
  Answer call(const std::string& command, json args = json::object()) {
    std::promise<Answer> done;
    dispatcher_.dispatch(command, std::move(args), [&done](Answer a) { done.set_value(a); });
    return done.get_future().get();
  }

 private:
  Settings settings_;
  Services services_;
  AppState state_;
  TaskRunner runner_;
  // Declared last so that it is built after the members it is given and destroyed before them.
  // Moving it up would hand it members that are not yet constructed.
  Dispatcher dispatcher_;
};

// Plain libcurl for the admin endpoints and the baselines.
struct Curl {
  explicit Curl(std::string ca) : ca_file(std::move(ca)), h(curl_easy_init()) {}
  ~Curl() { curl_easy_cleanup(h); }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  // The default of 86400 seconds is libcurl's own CA cache time. `bench_ca_store` passes the last
  // three arguments to turn connection reuse and CA caching on or off.
  std::string get(const std::string& url, const std::string& token = "", bool forbid_reuse = false,
                  long ca_cache = 86400, bool keep_ca_path = false) {
    return perform("GET", url, token, nullptr, forbid_reuse, ca_cache, keep_ca_path);
  }
  std::string post(const std::string& url, const std::string& body) {
    return perform("POST", url, "", &body, false, 86400);
  }
  std::string del(const std::string& url) {
    return perform("DELETE", url, "", nullptr, false, 86400);
  }
  // Shared by the three verbs. Only transport errors throw; an HTTP error status comes back as the
  // text of its body, so callers notice it when they parse that text.
  std::string perform(const char* method, const std::string& url, const std::string& token,
                      const std::string* body, bool forbid_reuse, long ca_cache,
                      bool keep_ca_path = false) {
    // Options must be set afresh each time, or a POST body or the DELETE verb would carry over to
    // the next request. The open connection survives the reset.
    curl_easy_reset(h);
    std::string out;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string auth = "Authorization: Bearer " + token;
    if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, ca_cache);
    // As the client does: libcurl caches the CA store only when no CA folder is set.
    if (!keep_ca_path) curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    // With 1 the connection is closed after the transfer, so the next request on the same handle
    // has to open a new one.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, forbid_reuse ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Setting the fields already makes the request a POST, which is why `method` is looked at only
    // for DELETE. The length is taken with strlen, so the body must be text without zero bytes.
    if (body) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    if (std::string(method) == "DELETE") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(rc));
    return out;
  }

  std::string ca_file;
  CURL* h;
};

struct Counts {
  long requests = 0, connections = 0, handshakes = 0, resumed = 0;
};

// Reads the counters first and then deletes the request log, so callers can treat each result as
// what happened since the call before. They call it once and ignore the result to leave setup out
// of the figures.
Counts take_counts(Curl& admin, const std::string& root) {
  json c = json::parse(admin.get(root + "/__admin/connections"))["data"];
  json r = json::parse(admin.get(root + "/__admin/requests"))["data"];
  admin.del(root + "/__admin/requests");
  return {static_cast<long>(r.size()), c["connections"].get<long>(),
          c["tls_handshakes"].get<long>(), c["tls_resumed"].get<long>()};
}

// Logs in with plain libcurl, apart from any `Core`, so a baseline has a token without touching
// the client being measured.
std::string access_token(Curl& curl, const std::string& root) {
  json body = {{"email", kEmail}, {"password", kPassword}};
  json s = json::parse(curl.post(root + "/api/v1/auth/login", body.dump()));
  return s["data"]["access_token"].get<std::string>();
}

std::string fmt(double v, int digits = 2) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << v;
  return s.str();
}

// Sorts its own copy and needs at least one value. Three values give the middle one, v[1]; an even
// count gives the upper of the two middle ones, so four values give v[2].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// (a) list_group_keys over 50 pages against one kept-alive connection's 50 requests.
void bench_key_list(const RelaySim& sim, const std::string& ca, int latency, int reps) {
  Curl curl(ca);
  std::string token = access_token(curl, sim.root);
  std::vector<double> floor;
  for (int r = 0; r < reps; ++r) {
    // A new handle each round puts one connection setup into every measurement. The token came
    // through another handle, so the login's connection does not help.
    Curl fresh(ca);
    auto start = Clock::now();
    for (int p = 1; p <= kPages; ++p) {
      // The request asks for 100 keys a page, but this simulator is started with a largest page
      // size of 1, so the 50 keys still take 50 requests.
      fresh.get(sim.root + "/api/v1/keys?page=" + std::to_string(p) + "&page_size=100&group_id=1",
                token);
    }
    floor.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // The reference for every row below. The latency figure in the text counts 52 round trips, two
  // for setting up the connection, so the default of 20 ms gives 1040 ms.
  double base = median(floor);
  std::cout << "### (a) list_group_keys, " << kPages << " pages over HTTPS, --latency " << latency
            << "\n\n"
            << "Baseline: a bare libcurl loop sending the same " << kPages
            << " requests on one kept-alive connection (one handshake plus " << kPages
            << " round trips, " << (kPages + 2) * latency << " ms of simulated latency), median "
            << "of " << reps << "; it takes " << fmt(base / ((kPages + 2) * latency / 1000.0))
            << "× that simulated latency alone.\n\n"
            << "| client | × baseline |\n|---|---|\n"
            << "| bare libcurl, one connection (baseline) | 1.00 |\n";
  for (const auto& mode : kModes) {
    Core core(sim.root, ca, mode.kind);
    // Logging in before the clock starts keeps its cost out of the times. Credentials are not
    // remembered, as this part needs only the session.
    Answer in = core.call(
        "login", {{"email", kEmail}, {"password", kPassword}, {"rememberCredentials", false}});
    if (!in.ok) throw std::runtime_error("login: " + in.error);
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
      auto start = Clock::now();
      Answer a = core.call("list_group_keys", {{"groupId", 1}});
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      // One key comes with each page, so anything but 50 keys means that pages were missed and the
      // time would not be comparable.
      if (!a.ok || a.value.size() != kPages) throw std::runtime_error("list_group_keys failed");
    }
    std::cout << "| " << mode.name << " | " << fmt(median(times) / base) << " |\n";
  }
  std::cout << "\n";
}

struct Step {
  const char* command;
  json args;
};

// (b) every command's usual path, in the order a user meets them.
// Each mode gets a simulator of its own, so no connection kept by the process from an earlier
// mode or benchmark is reused.
void bench_commands(const std::function<std::unique_ptr<RelaySim>()>& start_sim,
                    const std::string& ca) {
  // The order matters: the login must come before the commands that need the account, and the
  // restore and reset steps follow those that set the clients up. Group and key ids are those of
  // `sim_data`.
  const std::vector<Step> steps = {
      {"get_saved_credentials", json::object()},
      {"login", {{"email", kEmail}, {"password", kPassword}, {"rememberCredentials", true}}},
      {"restore_session", json::object()},
      {"refresh_balance", json::object()},
      {"list_available_groups", json::object()},
      {"list_group_keys", {{"groupId", 1}}},
      {"create_group_key", {{"groupId", 1}, {"platform", "openai"}}},
      {"list_models", {{"groupId", 1}, {"keyId", 1}, {"platform", "openai"}}},
      {"enable_codex", {{"groupId", 1}, {"keyId", 1}, {"model", "gpt-5.1-codex"}}},
      {"configure_claude", {{"groupId", 2}, {"keyId", 100}, {"model", "claude-sonnet-4-5"}}},
      {"enable_claude_desktop", {{"groupId", 2}, {"keyId", 100}, {"model", "claude-sonnet-4-5"}}},
      {"reset_chatgpt_login", json::object()},
      {"restore_claude_code", json::object()},
      {"restore_claude_desktop", json::object()},
      {"forget_saved_credentials", json::object()},
      {"logout", json::object()},
  };
  std::vector<std::vector<Counts>> per_mode;
  std::vector<std::string> outcomes;
  for (const auto& mode : kModes) {
    // Declared before the admin handle and the core, so both are destroyed while the simulator
    // still runs. A new one also starts from the same data, without the key that
    // `create_group_key` added in the previous mode.
    auto sim = start_sim();
    Curl admin(ca);
    Core core(sim->root, ca, mode.kind);
    // Discards whatever was counted before the first step.
    take_counts(admin, sim->root);
    std::vector<Counts> counts;
    for (const auto& step : steps) {
      Answer a = core.call(step.command, step.args);
      // Outcomes are kept for one mode only, so `outcomes` has one entry per step and can be
      // indexed by step when the table is printed.
      if (mode.kind == Kind::ProcessCache) outcomes.push_back(a.ok ? "ok" : a.error);
      counts.push_back(take_counts(admin, sim->root));
    }
    per_mode.push_back(counts);
  }
  std::cout << "### (b) connections and TLS handshakes per command\n\n"
            << "Each command's usual path against relay-sim over HTTPS (" << kPages
            << " keys in the OpenAI group, one a page), the sixteen in one process in the order "
               "a user meets them. Handshakes resumed from an earlier TLS session in brackets. "
               "Columns: connections / handshakes with a new handle each request (two rounds "
               "ago), one handle per command (last round), and now.\n\n"
            << "| command | requests | two rounds ago | last round | now | outcome |\n"
            << "|---|---|---|---|---|---|\n";
  // Two connections and two handshakes, one of them resumed, print as "2 / 2 (1)"; with none
  // resumed the bracket is left out.
  auto cell = [](const Counts& c) {
    return std::to_string(c.connections) + " / " + std::to_string(c.handshakes) +
           (c.resumed ? " (" + std::to_string(c.resumed) + ")" : "");
  };
  constexpr std::size_t kCount = std::size(kModes);
  Counts total[kCount];
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The request column shows the last mode's count, while the connection cells that follow cover
    // all three modes.
    std::cout << "| " << steps[i].command << " | " << per_mode[kCount - 1][i].requests;
    for (std::size_t m = 0; m < kCount; ++m) {
      const Counts& c = per_mode[m][i];
      std::cout << " | " << cell(c);
      total[m].requests += c.requests;
      total[m].connections += c.connections;
      total[m].handshakes += c.handshakes;
      total[m].resumed += c.resumed;
    }
    std::cout << " | " << outcomes[i] << " |\n";
  }
  std::cout << "| **all sixteen** | " << total[kCount - 1].requests;
  for (std::size_t m = 0; m < kCount; ++m) std::cout << " | " << cell(total[m]);
  std::cout << " | |\n\n";
}

// CPU per new connection, by where libcurl keeps the parsed CA store.
void bench_ca_store(const RelaySim& sim, const std::string& bundle_ca, const std::string& one_ca,
                    int reps) {
  // Spreads costs paid once per run, such as the first handshake on a kept connection, over 30
  // requests.
  constexpr int kRequests = 30;
  struct Case {
    const char* what;
    const std::string* ca;
    bool new_handle_each;
    bool forbid_reuse;
    // Passed to CURLOPT_CA_CACHE_TIMEOUT: -1 keeps the parsed store for good, and 0 turns the
    // cache off so that each new connection parses the file again.
    long ca_cache;
    bool keep_ca_path = false;
  };
  // The first case must stay the baseline, since every row is divided by `cpu[0]`. The last one
  // differs from the one before it only in the CA file, which separates the cost of parsing the
  // bundle from that of the handshake.
  const Case cases[] = {
      {"one handle, one kept-alive connection (baseline)", &bundle_ca, false, false, -1},
      {"one handle, a new connection each request, CA cache on", &bundle_ca, false, true, -1},
      {"one handle, a new connection each request, CA cache off", &bundle_ca, false, true, 0},
      {"one handle, a new connection each request, CA cache on, libcurl's default CA folder kept",
       &bundle_ca, false, true, -1, true},
      {"a new handle each request (CA cache on, but per handle)", &bundle_ca, true, true, -1},
      {"a new handle each request, one-certificate CA file", &one_ca, true, true, -1},
  };
  Curl login(bundle_ca);
  std::string token = access_token(login, sim.root);
  std::vector<double> cpu;
  for (const auto& c : cases) {
    std::vector<double> runs;
    for (int r = 0; r < reps; ++r) {
      auto handle = std::make_unique<Curl>(*c.ca);
      double start = cpu_seconds();
      for (int i = 0; i < kRequests; ++i) {
        // This also replaces the handle made before the clock started, so all 30 requests, the
        // first included, run on a new handle, and creating and freeing handles is part of the
        // measured CPU.
        if (c.new_handle_each) handle = std::make_unique<Curl>(*c.ca);
        handle->get(sim.root + "/api/v1/auth/me", token, c.forbid_reuse, c.ca_cache,
                    c.keep_ca_path);
      }
      runs.push_back((cpu_seconds() - start) / kRequests);
    }
    cpu.push_back(median(runs));
  }
  std::cout << "### CPU per request by where the CA store lives\n\n"
            << kRequests << " requests with libcurl " << curl_version_info(CURLVERSION_NOW)->version
            << ", CA file = the system bundle plus the test certificate unless noted; CPU of "
               "this process (TLS client side), median of "
            << reps << ".\n\n| case | × baseline |\n|---|---|\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::cout << "| " << cases[i].what << " | " << fmt(cpu[i] / cpu[0], 1) << " |\n";
  }
  std::cout << "\n";
}

// Stand-ins for the two desktop apps, found through desktop entries in the temporary home.
void install_fake_apps(const fs::path& home) {
  for (auto [id, name, binary] : {std::tuple{"openai.chatgpt_bench", "ChatGPT", "ChatGPT"},
                                  std::tuple{"claude_bench", "Claude", "claude"}}) {
    fs::path program = home / "apps" / id / binary;
    fs::create_directories(program.parent_path());
    // /bin/true exits at once and does nothing, so a command that starts one of the apps leaves no
    // window or process behind.
    fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
    write_file(home / "data" / "applications" / (std::string(id) + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                   "\nExec=" + program.string() + "\n");
  }
}

// (h) check_client for Claude Code over HTTPS with a far relay: its requests and connections
// against the least the check needs (the key's group list, one key page, the model list and the
// one request: four requests, and one connection if they could share it), and its wall time
// against the dependent chain alone (groups, then the key page) on one kept-alive connection,
// the time the other two requests overlap with.
void bench_check(const RelaySim& sim, const std::string& ca, int latency, int reps) {
  Curl admin(ca);
  Core core(sim.root, ca, Kind::ProcessCache);
  Answer in = core.call(
      "login", {{"email", kEmail}, {"password", kPassword}, {"rememberCredentials", false}});
  if (!in.ok) throw std::runtime_error("login: " + in.error);
  // The check inspects an existing setup, so Claude Code has to be configured first, with the key
  // and group that the baseline below also uses.
  Answer applied = core.call("configure_claude",
                             {{"groupId", 2}, {"keyId", 100}, {"model", "claude-sonnet-4-5"}});
  if (!applied.ok) throw std::runtime_error("configure_claude: " + applied.error);

  std::vector<double> floor;
  std::string token = access_token(admin, sim.root);
  for (int r = 0; r < reps; ++r) {
    Curl fresh(ca);
    auto start = Clock::now();
    // The two requests run one after the other on a new handle, so the baseline holds one
    // connection setup and two dependent exchanges.
    fresh.get(sim.root + "/api/v1/groups/available", token);
    fresh.get(sim.root + "/api/v1/keys?page=1&page_size=100&group_id=2", token);
    floor.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  double base = median(floor);

  // Throws away the counts of the logins, the setup and the baseline rounds.
  take_counts(admin, sim.root);
  std::vector<double> times;
  Counts counts;
  for (int r = 0; r < reps; ++r) {
    auto start = Clock::now();
    Answer a = core.call("check_client", {{"client", "claude-code"}});
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!a.ok) throw std::runtime_error("check_client: " + a.error);
    for (const auto& step : a.value) {
      // The command can succeed as a whole while a step in its list reports a problem. A check
      // that stopped early would be quicker and distort the result, so any such step ends the
      // benchmark.
      if (step["ok"] != true) throw std::runtime_error("check_client: " + step.dump());
    }
    // Read outside the timed span and overwritten each round: the table shows the requests and
    // connections of the last round beside the median time of all rounds.
    counts = take_counts(admin, sim.root);
  }
  std::cout << "### (h) check_client, Claude Code, over HTTPS, --latency " << latency << "\n\n"
            << "Baseline for the time: the dependent chain alone (the group list, then the key "
               "page) on one kept-alive connection with a bare libcurl, median of "
            << reps << "; the model list and the request overlap with it.\n\n"
            << "| measure | check_client | least possible |\n|---|---|---|\n"
            << "| requests | " << counts.requests << " | 4 |\n"
            << "| connections | " << counts.connections << " | 1 |\n"
            << "| TLS handshakes | " << counts.handshakes << " | 1 |\n"
            << "| wall time, × baseline | " << fmt(median(times) / base) << " | 1.00 |\n\n";
}

// An account with `groups` OpenAI groups, whose one Codex key lies in the last of them, and one
// Anthropic group with the Claude key.
std::string many_groups_data(int groups) {
  ordered_json all = ordered_json::array();
  for (int g = 1; g <= groups; ++g) {
    all.push_back({{"id", g},
                   {"name", "OpenAI " + std::to_string(g)},
                   {"platform", "openai"},
                   {"models", {"gpt-5.1-codex"}}});
  }
  all.push_back({{"id", groups + 1},
                 {"name", "Claude"},
                 {"platform", "anthropic"},
                 {"models", {"claude-sonnet-4-5"}}});
  auto key = [](int id, const char* secret, int group) {
    return ordered_json{
        {"id", id},          {"key", secret},      {"name", "key-" + std::to_string(id)},
        {"group_id", group}, {"status", "active"}, {"expires_at", nullptr},
        {"quota", 0},        {"quota_used", 0}};
  };
  ordered_json keys = {key(9000, "sk-bench-codex-0123456789abcdef", groups),
                       key(9001, "sk-bench-claude-0123456789abcdef", groups + 1)};
  ordered_json data = {
      {"groups", all},
      {"accounts",
       {{{"email", kEmail}, {"password", kPassword}, {"balance", 10.5}, {"keys", keys}}}}};
  return data.dump();
}

// (i) check_client as the account's groups grow, the key in the last group: Codex, whose key
// the provisioning record names, and Claude Code, whose files carry no id (as if written by
// hand). Requests as relay-sim counted them; the time against the same check with one group.
void bench_check_at_scale(const std::string& sim_path, const std::vector<std::string>& tls,
                          const fs::path& dir, const std::string& ca, int reps) {
  // Index 0 of both arrays is Codex and index 1 Claude Code, in the order of `clients` below.
  struct Row {
    int groups;
    long requests[2];
    double seconds[2];
  };
  const char* clients[2] = {"codex", "claude-code"};
  std::vector<Row> rows;
  // The count of 1 has to come first: its row is `rows[0]`, the divisor for the times of all rows.
  for (int groups : {1, 100, 1000}) {
    fs::path data = dir / ("groups-" + std::to_string(groups) + ".json");
    write_file(data, many_groups_data(groups));
    // Copied for each size, so the data file of one round does not pile up in the next round's
    // arguments.
    std::vector<std::string> args = tls;
    args.insert(args.end(), {"--data", data.string(), "--latency", "50"});
    RelaySim sim(sim_path, args);
    Curl admin(ca);
    Core core(sim.root, ca, Kind::ProcessCache);
    Answer in = core.call(
        "login", {{"email", kEmail}, {"password", kPassword}, {"rememberCredentials", false}});
    if (!in.ok) throw std::runtime_error("login: " + in.error);
    Answer codex = core.call("configure_codex",
                             {{"groupId", groups}, {"keyId", 9000}, {"model", "gpt-5.1-codex"}});
    if (!codex.ok) throw std::runtime_error("configure_codex: " + codex.error);
    Answer claude =
        core.call("configure_claude",
                  {{"groupId", groups + 1}, {"keyId", 9001}, {"model", "claude-sonnet-4-5"}});
    if (!claude.ok) throw std::runtime_error("configure_claude: " + claude.error);
    Row row{groups, {0, 0}, {0, 0}};
    for (int c = 0; c < 2; ++c) {
      // Needed for each client, so that the setup commands are not counted for Codex, nor anything
      // left from Codex for Claude Code.
      take_counts(admin, sim.root);
      std::vector<double> times;
      for (int r = 0; r < reps; ++r) {
        auto start = Clock::now();
        Answer a = core.call("check_client", {{"client", clients[c]}});
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!a.ok) throw std::runtime_error("check_client: " + a.error);
        for (const auto& step : a.value) {
          if (step["ok"] != true) throw std::runtime_error("check_client: " + step.dump());
        }
        // Keeps the count of the last repetition, while the time is the median over all of them.
        row.requests[c] = take_counts(admin, sim.root).requests;
      }
      row.seconds[c] = median(times);
    }
    rows.push_back(row);
  }
  std::cout << "### (i) check_client as the account's groups grow, --latency 50\n\n"
            << "The key in the last group. Codex: the provisioning record names the key, fetched "
               "by id; Claude Code: no record, the account's keys in one listing. Time: median of "
            << reps << ", × the same check with one group (the minimum).\n\n"
            << "| groups | Codex requests | Codex × minimum | Claude Code requests | Claude Code × "
               "minimum |\n|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    std::cout << "| " << r.groups << " | " << r.requests[0] << " | "
              << fmt(r.seconds[0] / rows[0].seconds[0]) << " | " << r.requests[1] << " | "
              << fmt(r.seconds[1] / rows[0].seconds[1]) << " |\n";
  }
  std::cout << "\n";
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: relay_bench RELAY_SIM [--latency MS] [--reps N]\n";
    return 2;
  }
  std::string sim_path = argv[1];
  // `--latency` reaches part (a) only: both check benchmarks run with a fixed 50 ms, and the last
  // two parts pass no latency. `reps` must be at least 1, since the medians need a value.
  int latency = 20, reps = 3;
  // Options are read in pairs, so a last option without a value is ignored, as is a pair with an
  // unknown name. A value that is not a number makes `stoi` throw, and the program ends with
  // status 1.
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--latency") latency = std::stoi(argv[i + 1]);
    if (a == "--reps") reps = std::stoi(argv[i + 1]);
  }
  // Done before the first easy handle and before any `Core` exists, since global setup should not
  // run beside other threads using libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::string tmpl = (fs::temp_directory_path() / "tarnwick-relay-bench-XXXXXX").string();
  // mkdtemp replaces the six X characters inside `tmpl` itself, so the string holds the real
  // folder name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  fs::path dir = tmpl;
  // Removes the folder on every way out of `run`, exceptions included. Simulators are declared
  // later and so are stopped first, while their certificate and data files still exist.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  fs::path cert = dir / "cert.pem", key = dir / "key.pem";
  // The certificate is self-signed, so the same file serves as the simulator's certificate and as
  // the CA that clients trust. The subject alternative name must hold the IP address, because TLS
  // clients match the host of the URL against it.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key.string() + " -out " +
                    cert.string() +
                    " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                    "2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");

  // libcurl's own default CA bundle plus the test certificate: the parse costs what it costs
  // against the real relay.
  char* default_ca = nullptr;
  CURL* probe = curl_easy_init();
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_ca);
  // Read while the probe handle is alive, as the path belongs to libcurl. Without a default bundle
  // the text is empty, and the combined file holds just the test certificate.
  std::string bundle = default_ca ? read_file(default_ca) : std::string();
  curl_easy_cleanup(probe);
  fs::path bundle_ca = dir / "bundle-and-test.pem";
  write_file(bundle_ca, bundle + "\n" + read_file(cert));
  write_file(dir / "data.json", sim_data());

  fs::path home = dir / "home";
  // Set before the first `Core` is built, so that its commands work in the temporary home and not
  // in the real one. XDG_DATA_DIRS names a folder that is never created here, which keeps desktop
  // entries installed on the system out of the search.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (home / "none").c_str(), 1);
  setenv("CLAUDE_CONFIG_DIR", (home / "claude").c_str(), 1);
  install_fake_apps(home);

  std::vector<std::string> common = {"--data",          (dir / "data.json").string(),
                                     "--cert",          cert.string(),
                                     "--key",           key.string(),
                                     "--max-page-size", "1"};
  // Puts the common arguments in front of the extra ones. The page size of 1 among them is what
  // makes the 50 keys of group 1 take 50 pages.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), common.begin(), common.end());
    return extra;
  };
  std::cout << "## Relay benchmarks\n\n";
  {
    // The block ends the simulator's life before the next one starts, so the parts do not run
    // beside each other's servers.
    RelaySim far(sim_path, with({"--latency", std::to_string(latency)}));
    bench_key_list(far, bundle_ca.string(), latency, reps);
  }
  {
    // Pages of a hundred, as a relay serves them: the check lists the account's keys once.
    RelaySim far(sim_path, {"--data", (dir / "data.json").string(), "--cert", cert.string(),
                            "--key", key.string(), "--latency", "50"});
    bench_check(far, bundle_ca.string(), 50, reps);
  }
  bench_check_at_scale(sim_path, {"--cert", cert.string(), "--key", key.string()}, dir,
                       bundle_ca.string(), reps);
  // Passes a way to start simulators, not a running one, because each mode needs its own. They run
  // without added latency, as this part counts connections and measures no time.
  bench_commands([&] { return std::make_unique<RelaySim>(sim_path, with({})); },
                 bundle_ca.string());
  RelaySim near(sim_path, with({}));
  bench_ca_store(near, bundle_ca.string(), cert.string(), reps);
  return 0;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  // Turns any failure into one line on standard error and status 1, while wrong usage gives 2.
  // Catching here also guarantees that the stack unwinds, so simulators are stopped and the
  // temporary folder is removed.
  try {
    return tarnwick::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "relay_bench: " << e.what() << "\n";
    return 1;
  }
}
