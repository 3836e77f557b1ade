#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "commands/context.hpp"
#include "relay/records.hpp"
#include "storage/store.hpp"

// Signing in and out, restoring the session at start, the balance, the remembered pair.
namespace tarnwick::commands {

Result<Account> login(Context& ctx, const std::string& email, const std::string& password,
                      bool remember_credentials);
Result<std::optional<Account>> restore_session(Context& ctx);
Result<double> refresh_balance(Context& ctx);
Status logout(Context& ctx);
Result<std::optional<store::SavedCredentials>> get_saved_credentials(Context& ctx);
Status forget_saved_credentials(Context& ctx);

inline constexpr const char* kSignInFirst = "请先登录。";

// The opening of every command that needs a signed-in user: waits for the session lock and
// fails with "请先登录。" when the slot is empty. The guard holds the lock until it is released.
Result<AppState::SessionGuard> open_session(Context& ctx);

}  // namespace tarnwick::commands
