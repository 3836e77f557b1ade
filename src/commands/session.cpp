#include "commands/session.hpp"

#include "commands/relay_client.hpp"
#include "relay/endpoints.hpp"

namespace tarnwick::commands {

Result<AppState::SessionGuard> open_session(Context& ctx) {
  auto guard = ctx.state.lock_session();
  if (!guard.slot()) return fail(ErrorCode::SignInFirst, kSignInFirst);
  return guard;
}

Result<Account> login(Context& ctx, const std::string& email, const std::string& password,
                      bool remember_credentials) {
  RelayClient relay(ctx);
  auto guard = ctx.state.lock_session();

  auto session = sign_in(relay, email, password);
  if (!session) return session.error();
  auto account = fetch_account_with_token(relay, session->access_token);
  if (!account) return account.error();
  // The relay has just vouched for the user: a damaged local key gives way to a new one here.
  if (auto key = store::renew_unusable_key(); !key) return key.error();

  Status remembered =
      remember_credentials
          ? store::save_record(store::kCredentials,
                               store::encode(store::SavedCredentials{email, password}))
          : store::delete_stored(store::kCredentials);
  if (!remembered) return remembered.error();
  if (auto saved = keep_session(*session); !saved) {
    return saved.error();
  }
  session->save_pending = false;
  guard.slot() = std::move(*session);
  return std::move(*account);
}

Result<std::optional<Account>> restore_session(Context& ctx) {
  auto guard = ctx.state.lock_session();
  auto& slot = guard.slot();
  if (!slot) {
    auto stored = store::load_session();
    if (!stored) return stored.error();
    if (!stored->has_value()) return std::optional<Account>();
    slot = std::move(**stored);
    slot->save_pending = false;
  }
  RelayClient relay(ctx);
  auto account = fetch_account(relay, *slot);
  if (account) return std::optional<Account>(std::move(*account));
  if (account.error().kind == RelayError::Kind::Failed) return account.error();

  // The relay no longer accepts the session: forget it quietly, the page shows the sign-in form.
  // Only our own, though: a session another process has stored meanwhile is used instead.
  auto taken = store::lock_session_renewal();
  if (!taken) return taken.error();
  std::optional<platform::FileLock> turn(std::move(*taken));
  auto now = store::load_session();
  if (now && now->has_value() && !same_tokens(**now, *slot)) {
    turn.reset();  // a renewal of the retry takes its own turn
    slot = std::move(**now);
    slot->save_pending = false;
    account = fetch_account(relay, *slot);
    if (account) return std::optional<Account>(std::move(*account));
    if (account.error().kind == RelayError::Kind::Failed) return account.error();
    slot.reset();
    return std::optional<Account>();
  }
  if (auto deleted = store::delete_stored(store::kSession); !deleted) return deleted.error();
  slot.reset();
  return std::optional<Account>();
}

Result<double> refresh_balance(Context& ctx) {
  auto guard = open_session(ctx);
  if (!guard) return guard.error();
  RelayClient relay(ctx);
  auto account = fetch_account(relay, *guard->slot());
  if (!account) return account.error();
  return account->balance;
}

Status logout(Context& ctx) {
  auto guard = ctx.state.lock_session();
  if (auto deleted = store::delete_stored(store::kSession); !deleted) return deleted;
  guard.slot().reset();
  return store::delete_stored(store::kCredentials);
}

Result<std::optional<store::SavedCredentials>> get_saved_credentials(Context&) {
  return store::load_credentials();
}

Status forget_saved_credentials(Context&) {
  return store::delete_stored(store::kCredentials);
}

}  // namespace tarnwick::commands
