#include "relay/transport.hpp"

#include "base/text.hpp"
#include "relay/records.hpp"

namespace tarnwick {

namespace {

RelayError failed(std::string message) {
  return {RelayError::Kind::Failed, std::move(message)};
}

// A session that was renewed but not yet stored is stored before anything else is sent.
RelayResult<void> store_held(const Relay& relay, Session& held) {
  held.save_pending = true;
  auto saved = relay.sessions->keep(held);
  if (!saved) return failed(saved.error().message);
  held.save_pending = false;
  return {};
}

// Takes the stored session when it is not the held one; true when it did.
bool take_newer_stored(const Relay& relay, Session& held) {
  std::optional<Session> now = relay.sessions->stored();
  if (!now || same_tokens(*now, held)) return false;
  held = std::move(*now);
  held.save_pending = false;
  return true;
}

RelayResult<void> renew(const Relay& relay, Session& held) {
  if (!held.refresh_token || held.refresh_token->empty()) {
    return RelayError{RelayError::Kind::Unauthorized, kSessionExpired, ErrorCode::SessionExpired};
  }
  if (auto room = relay.sessions->reserve(); !room) return failed(room.error().message);
  ordered_json body;
  body["refresh_token"] = *held.refresh_token;
  auto renewed = relay_call<Session>(
      relay.http, json_post(relay.settings.api_base + "/auth/refresh", body), decode_wire_session);
  if (!renewed) {
    if (renewed.error().kind == RelayError::Kind::Unauthorized) {
      return RelayError{RelayError::Kind::Unauthorized, kSessionExpired, ErrorCode::SessionExpired};
    }
    return renewed.error();
  }
  if (renewed->access_token.empty() || !renewed->refresh_token || renewed->refresh_token->empty()) {
    return failed(kIncompleteRenewal);
  }
  held = std::move(*renewed);
  return store_held(relay, held);
}

}  // namespace

std::string relay_message(const json& body) {
  if (body.is_object()) {
    auto it = body.find("message");
    if (it != body.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (has_non_space(text)) return text;
    }
  }
  return kRelayRequestFailed;
}

RelayResult<json> relay_payload(HttpClient& http, const HttpRequest& request) {
  auto reply = http.send(request);
  if (!reply) {
    if (reply.error() == TransportFailure::BodyUnreadable) return failed(kUnreadableReply);
    return RelayError{RelayError::Kind::Failed, kNoConnection, ErrorCode::NoConnection};
  }
  // The body must be JSON before the status is looked at: a 401 with an HTML page is not a
  // rejected session.
  auto body = parse_json_strict(reply->body);
  if (!body) return failed(kUnrecognisedData);
  if (reply->status == 401) return RelayError{RelayError::Kind::Unauthorized, relay_message(*body)};
  if (reply->status < 200 || reply->status > 299) return failed(relay_message(*body));

  if (body->is_object()) {
    auto code_it = body->find("code");
    std::optional<std::int64_t> code = code_it != body->end() ? as_int64(*code_it) : std::nullopt;
    if (code && *code != 0) return failed(relay_message(*body));
    if (code && *code == 0) {
      auto data = body->find("data");
      if (data != body->end()) return json(std::move(*data));
    }
  }
  return std::move(*body);
}

HttpRequest json_post(std::string url, const ordered_json& body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

void add_bearer(HttpRequest& request, const std::string& token) {
  request.headers.emplace_back("Authorization", "Bearer " + token);
}

RelayResult<void> refresh_session(const Relay& relay, Session& held) {
  return relay.sessions->one_at_a_time([&]() -> RelayResult<void> {
    // A renewal that finished while this one waited for its turn has spent our refresh token.
    if (take_newer_stored(relay, held)) return {};
    auto renewed = renew(relay, held);
    // Refused: one that ran outside the turn may have stored its session all the same.
    if (!renewed && renewed.error().kind == RelayError::Kind::Unauthorized &&
        take_newer_stored(relay, held)) {
      return {};
    }
    return renewed;
  });
}

RelayResult<json> authorized_payload(const Relay& relay, Session& held,
                                     const std::function<HttpRequest()>& build) {
  if (held.save_pending) {
    auto stored = store_held(relay, held);
    if (!stored) return stored.error();
  }
  HttpRequest first = build();
  add_bearer(first, held.access_token);
  auto outcome = relay_payload(relay.http, first);
  if (outcome || outcome.error().kind != RelayError::Kind::Unauthorized) return outcome;

  auto renewed = refresh_session(relay, held);
  if (!renewed) return renewed.error();
  HttpRequest again = build();
  add_bearer(again, held.access_token);
  return relay_payload(relay.http, again);
}

}  // namespace tarnwick
