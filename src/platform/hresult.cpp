#include "platform/hresult.hpp"

namespace tarnwick {

std::string format_hresult(std::int32_t code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto bits = static_cast<std::uint32_t>(code);
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kDigits[(bits >> shift) & 0xF]);
  return text;
}

}  // namespace tarnwick
