#include <gio/gio.h>

#include "platform/url_open.hpp"

namespace tarnwick::platform {

bool open_in_default_browser(const std::string& url) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace tarnwick::platform
