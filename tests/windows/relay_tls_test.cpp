// Run by relay_tls_check.sh against a TLS server on loopback whose certificate is self-signed; its
// address is in TARNWICK_TLS_URL (https://localhost:PORT/).
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include "platform/env.hpp"
#include "platform/utf16_win.hpp"
#include "relay/http.hpp"

namespace tarnwick {
namespace {

// A bare WinHTTP request that ignores every certificate error: only a control for the test.
bool reachable_with_checks_off(const std::string& url) {
  auto wide = platform::utf8_to_utf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!wide || !WinHttpCrackUrl(wide->c_str(), 0, 0, &parts)) return false;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host.c_str(), parts.nPort, 0) : nullptr;
  HINTERNET request =
      connection ? WinHttpOpenRequest(connection, L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                 : nullptr;
  DWORD relaxed = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  bool ok = request &&
            WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &relaxed, sizeof relaxed) &&
            WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                               0, 0, 0) &&
            WinHttpReceiveResponse(request, nullptr);
  for (HINTERNET h : {request, connection, session}) {
    if (h) WinHttpCloseHandle(h);
  }
  return ok;
}

TEST(WinHttpTls, SelfSignedCertificateIsRefused) {
  auto url = platform::get_env("TARNWICK_TLS_URL");
  ASSERT_TRUE(url && !url->empty())
      << "TARNWICK_TLS_URL is not set; run through relay_tls_check.sh";

  auto refused = new_http_client()->send(
      {"GET", *url, {}, {{"Authorization", "Bearer never-sent"}}, std::nullopt});
  ASSERT_FALSE(refused) << "status " << refused->status;
  EXPECT_EQ(refused.error(), TransportFailure::Certificate);

  // The server itself answers TLS: the refusal above was the certificate check.
  EXPECT_TRUE(reachable_with_checks_off(*url));
}

}  // namespace
}  // namespace tarnwick
