#include <windows.h>

#include "platform/secrets.hpp"

namespace tarnwick::platform {

namespace {

// werapi.h's WER_FAULT_REPORTING_FLAG_NOHEAP, which mingw-w64's header lacks.
constexpr DWORD kWerNoHeap = 1;

}  // namespace

void keep_memory_out_of_dumps() {
  // kernel32 exports WerSetFlags; looked up, so that a system without it still starts. A report
  // may still be made, but without the heap, where the secrets live.
  using SetFlags = HRESULT(WINAPI*)(DWORD);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set_flags = reinterpret_cast<SetFlags>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))) {
      (void)set_flags(kWerNoHeap);
    }
  }
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void wipe(std::string& secret) {
  if (!secret.empty()) SecureZeroMemory(secret.data(), secret.size());
  secret.clear();
}

}  // namespace tarnwick::platform
