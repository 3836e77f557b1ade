#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// A model name the program passes on: 1 to 128 characters of A-Z a-z 0-9 . _ : / -, so it can
// stand in client files and TOML text unquoted and unescaped.
bool is_valid_model_id(std::string_view id);

inline constexpr const char* kInvalidModel = "请选择有效的模型。";

// The chosen model first, then the others in the relay's order without repeats; nullopt when
// the chosen model is not offered.
std::optional<std::vector<std::string>> chosen_model_first(const std::string& chosen,
                                                           const std::vector<std::string>& offered);

}  // namespace tarnwick
