#pragma once

#include <string_view>

namespace tarnwick {

// A model name the program passes on: 1 to 128 characters of A-Z a-z 0-9 . _ : / -, so it can
// stand in client files and TOML text unquoted and unescaped.
bool is_valid_model_id(std::string_view id);

inline constexpr const char* kInvalidModel = "请选择有效的模型。";

}  // namespace tarnwick
