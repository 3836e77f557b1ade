#include "app/open_url.hpp"

#include "platform/url_open.hpp"

namespace tarnwick {

bool url_allowed(const Settings& settings, const std::string& url) {
  return url == settings.purchase_url();
}

Status open_url(const Settings& settings, const std::string& url) {
  if (!url_allowed(settings, url)) return fail("不允许打开该地址。");
  if (!platform::open_in_default_browser(url)) return fail("无法打开默认浏览器。");
  return {};
}

}  // namespace tarnwick
