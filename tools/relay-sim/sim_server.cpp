#include "sim_server.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "connection_pool.hpp"

namespace tarnwick::relay_sim {
namespace {

constexpr const char* kAdminPrefix = "/__admin/";

Call to_call(const httplib::Request& req) {
  Call c;
  c.method = req.method;
  c.path = req.path;
  if (auto q = req.target.find('?'); q != std::string::npos) c.query = req.target.substr(q + 1);
  c.body = req.body;
  for (const auto& [name, value] : req.params) c.params.emplace(name, value);  // first one wins
  if (req.has_header("Authorization")) c.authorization = req.get_header_value("Authorization");
  if (req.has_header("x-api-key")) c.api_key = req.get_header_value("x-api-key");
  if (req.has_header("Content-Type")) c.content_type = req.get_header_value("Content-Type");
  return c;
}

void write(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
}

// A browser page reached through a rebound DNS name sends its own host name: refuse it.
bool is_loopback_host(const std::string& host_header) {
  if (host_header.empty()) return true;
  std::string host = host_header;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Wraps an endpoint so that planned faults replace or spoil its reply.
template <class Fn>
httplib::Server::Handler serve(SimState& state, Fn endpoint) {
  return [&state, endpoint](const httplib::Request& req, httplib::Response& res) {
    auto fault = state.take_fault(req.path);
    if (fault) {
      switch (fault->kind) {
        case FaultKind::ServerError:
          write(res, {500, envelope(500, fault->message.value_or("服务器内部错误。"), nullptr)});
          return;
        case FaultKind::Unauthorized:
          write(res, {401, envelope(401, fault->message.value_or("访问令牌已过期。"), nullptr)});
          return;
        case FaultKind::NotJson:
          write(res, {fault->status, fault->body, "text/html"});
          return;
        case FaultKind::Status: {
          std::string message = fault->message.value_or("请求失败。");
          if (auto api = inference_api(req.path)) {
            write(res, inference_error(*api, fault->status, "api_error", message));
          } else {
            write(res, {fault->status, envelope(fault->status, message, nullptr)});
          }
          return;
        }
        case FaultKind::Slow:
          std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
          break;
        case FaultKind::Drop:
        case FaultKind::Stall:
        case FaultKind::Short:
          break;
      }
    }
    Reply reply = endpoint(to_call(req), req);
    if (fault && fault->kind == FaultKind::Drop) {
      // announce the whole length, send half, then give up: the peer sees a cut body
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.status = reply.status;
      res.set_content_provider(body->size(), reply.content_type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
      return;
    }
    if (fault && fault->kind == FaultKind::Stall) {
      // the head and the first event (or half the body), then silence, then a cut connection
      auto body = std::make_shared<std::string>(std::move(reply.body));
      std::size_t part = body->find("\n\n");
      part = part == std::string::npos ? body->size() / 2 : part + 2;
      int delay_ms = fault->delay_ms;
      res.status = reply.status;
      res.set_chunked_content_provider(
          reply.content_type, [body, part, delay_ms](std::size_t, httplib::DataSink& sink) {
            sink.write(body->data(), part);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            return false;
          });
      return;
    }
    if (fault && fault->kind == FaultKind::Short && reply.content_type == "text/event-stream") {
      // a whole, well-formed stream that ends before its last event
      std::size_t last = reply.body.size() > 2 ? reply.body.rfind("\n\n", reply.body.size() - 3)
                                               : std::string::npos;
      reply.body.resize(last == std::string::npos ? 0 : last + 2);
    }
    write(res, reply);
  };
}

template <class Fn>
httplib::Server::Handler admin(Fn endpoint) {
  return [endpoint](const httplib::Request& req, httplib::Response& res) {
    write(res, endpoint(to_call(req)));
  };
}

// An admin POST reads its body itself: httplib refuses a POST that announces no length before
// any handler runs, and `curl -X POST` sends just that for the requests whose body is optional.
template <class Fn>
httplib::Server::HandlerWithContentReader admin_post(Fn endpoint) {
  return [endpoint](const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& read_body) {
    Call call = to_call(req);
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      read_body([&call](const char* data, std::size_t size) {
        call.body.append(data, size);
        return true;
      });
    }
    write(res, endpoint(call));
  };
}

}  // namespace

void install_routes(httplib::Server& server, SimState& state) {
  server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with(kAdminPrefix)) {
      if (is_loopback_peer(req.remote_addr) && is_loopback_host(req.get_header_value("Host"))) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      write(res, {403, envelope(403, "admin endpoints answer local peers only", nullptr)});
      return httplib::Server::HandlerResponse::Handled;
    }
    state.log_request(to_call(req));
    auto& connection = ConnectionPool::tag();
    bool first = connection.requests++ == 0;
    if (first) state.note_connection(connection.tls, connection.resumed);
    // A far relay: every answer costs a round trip, a new connection's first one two more
    // (TCP and TLS set-up).
    if (auto ms = state.options().latency_ms; ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(first ? 3 * ms : ms));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                   httplib::Response& res) {
    // endpoints write their own errors (an empty body included); only the rest gets one here
    if (!req.matches.empty() || !res.body.empty()) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    write(res, {res.status,
                envelope(res.status, res.status == 404 ? "接口不存在。" : "请求无效。", nullptr)});
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        write(res, {500, envelope(500, "服务器内部错误。", nullptr)});
      });

  using R = const httplib::Request&;
  server.Post("/api/v1/auth/login",
              serve(state, [&state](const Call& c, R) { return state.login(c); }));
  server.Post("/api/v1/auth/refresh",
              serve(state, [&state](const Call& c, R) { return state.refresh(c); }));
  server.Get("/api/v1/auth/me", serve(state, [&state](const Call& c, R) { return state.me(c); }));
  server.Get("/api/v1/groups/available",
             serve(state, [&state](const Call& c, R) { return state.groups(c); }));
  server.Get("/api/v1/keys",
             serve(state, [&state](const Call& c, R) { return state.list_keys(c); }));
  server.Post("/api/v1/keys",
              serve(state, [&state](const Call& c, R) { return state.create_key(c); }));
  server.Get(R"(/api/v1/keys/([^/]+))", serve(state, [&state](const Call& c, R req) {
               return state.get_key(c, req.matches[1].str());
             }));
  server.Get("/v1/models", serve(state, [&state](const Call& c, R) { return state.models(c); }));
  for (const char* path : {"/v1/messages", "/responses", "/v1/responses"}) {
    InferenceApi api = *inference_api(path);
    server.Post(path,
                serve(state, [&state, api](const Call& c, R) { return state.inference(c, api); }));
  }

  server.Post("/__admin/faults",
              admin_post([&state](const Call& c) { return state.admin_add_fault(c); }));
  server.Post("/__admin/expire-tokens",
              admin_post([&state](const Call& c) { return state.admin_expire_tokens(c); }));
  server.Post("/__admin/reset", admin_post([&state](const Call&) { return state.admin_reset(); }));
  server.Get("/__admin/requests", admin([&state](const Call&) { return state.admin_requests(); }));
  server.Delete("/__admin/requests",
                admin([&state](const Call&) { return state.admin_clear_requests(); }));
  server.Get("/__admin/connections",
             admin([&state](const Call&) { return state.admin_connections(); }));
  server.Get("/__admin/secrets", admin([&state](const Call&) { return state.admin_secrets(); }));
}

}  // namespace tarnwick::relay_sim
