#include "relay/http.hpp"

namespace tarnwick {

namespace {

void append_encoded(std::string& out, const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

}  // namespace

std::string url_with_query(const HttpRequest& request) {
  std::string url = request.url;
  char sep = '?';
  for (const auto& [name, value] : request.query) {
    url.push_back(sep);
    append_encoded(url, name);
    url.push_back('=');
    append_encoded(url, value);
    sep = '&';
  }
  return url;
}

}  // namespace tarnwick
