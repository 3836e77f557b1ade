#include "clientcontrol/powershell_win.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/env.hpp"
#include "platform/utf16_win.hpp"

namespace tarnwick {

const std::string_view kDiscoveryScript = R"PS(
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)
$names = $env:VELLORO_CLIENT_NAMES.Split('|')
ConvertTo-Json -Compress -InputObject @(Get-StartApps | Where-Object { $_.Name -in $names } | Select-Object Name, AppID)
)PS";

const std::string_view kShutdownScript = R"PS(
$ErrorActionPreference = 'Stop'
$family = $env:VELLORO_TARGET_APP.Split('!')[0]
$processNames = $env:VELLORO_PROCESS_NAMES.Split('|')
$package = Get-AppxPackage | Where-Object { $_.PackageFamilyName -eq $family } | Select-Object -First 1
if (!$package -or !$package.InstallLocation) { throw 'Client package not found' }
$root = $package.InstallLocation.TrimEnd('\') + '\'
$clients = @(Get-Process | Where-Object {
    $_.ProcessName -in $processNames -and $_.Path -and
    $_.Path.StartsWith($root, [System.StringComparison]::OrdinalIgnoreCase)
})
foreach ($clientProcess in $clients) {
    if (Get-Process -Id $clientProcess.Id -ErrorAction SilentlyContinue) {
        & "$env:SystemRoot\System32\taskkill.exe" /PID $clientProcess.Id /T /F | Out-Null
        if ($LASTEXITCODE -ne 0 -and (Get-Process -Id $clientProcess.Id -ErrorAction SilentlyContinue)) {
            throw 'Unable to close client'
        }
        if (!$clientProcess.WaitForExit(10000)) { throw 'Timed out waiting for client to exit' }
    }
}
)PS";

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    HeapFree(GetProcessHeap(), 0, list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

// Only these handles reach the child, so a second run started at the same time cannot inherit
// this run's pipe and keep it open.
AttributeList handle_list_attribute(HANDLE* handles, std::size_t count) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* raw = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
  if (!raw) return nullptr;
  if (!InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
    HeapFree(GetProcessHeap(), 0, raw);
    return nullptr;
  }
  AttributeList list(raw);
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    return nullptr;
  }
  return list;
}

bool names_equal(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool name_less(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

struct Variable {
  std::wstring name;
  std::wstring value;
};

std::vector<Variable> inherited_environment() {
  std::vector<Variable> vars;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return vars;
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    std::wstring_view text(entry);
    // Names of the per-drive current folders begin with "=": the separator is the next one.
    std::size_t eq = text.find(L'=', 1);
    if (eq == std::wstring_view::npos) continue;
    vars.push_back({std::wstring(text.substr(0, eq)), std::wstring(text.substr(eq + 1))});
  }
  FreeEnvironmentStringsW(block);
  return vars;
}

// The inherited variables with the given ones put in, as the sorted block Windows expects.
std::optional<std::wstring> environment_block(const EnvironmentList& variables) {
  std::vector<Variable> vars = inherited_environment();
  for (const auto& [name, value] : variables) {
    auto wide_name = platform::utf8_to_utf16(name);
    auto wide_value = platform::utf8_to_utf16(value);
    if (!wide_name || !wide_value || wide_name->empty() ||
        wide_name->find(L'=') != std::wstring::npos ||
        wide_name->find(L'\0') != std::wstring::npos ||
        wide_value->find(L'\0') != std::wstring::npos) {
      return std::nullopt;
    }
    std::erase_if(vars, [&](const Variable& v) { return names_equal(v.name, *wide_name); });
    vars.push_back({std::move(*wide_name), std::move(*wide_value)});
  }
  std::stable_sort(vars.begin(), vars.end(),
                   [](const Variable& a, const Variable& b) { return name_less(a.name, b.name); });
  std::wstring block;
  for (const Variable& v : vars) {
    block += v.name;
    block += L'=';
    block += v.value;
    block += L'\0';
  }
  if (vars.empty()) block += L'\0';
  block += L'\0';
  return block;
}

Handle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

void append_quoted_argument(std::wstring& command_line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    command_line.append(argument);
    return;
  }
  command_line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      command_line.append(backslashes * 2 + 1, L'\\');
    } else {
      command_line.append(backslashes, L'\\');
    }
    backslashes = 0;
    command_line.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  command_line.append(backslashes * 2, L'\\');
  command_line.push_back(L'"');
}

Result<PowerShellRun, PowerShellFailure> run_powershell(std::string_view script,
                                                        const EnvironmentList& variables) {
  // An empty value is no folder at all: it would make the path relative to the current folder.
  std::optional<std::string> system_root = platform::get_env("SystemRoot");
  if (!system_root || system_root->empty()) return PowerShellFailure::NoSystemRoot;
  auto root = platform::utf8_to_utf16(*system_root);
  auto wide_script = platform::utf8_to_utf16(script);
  if (!root || !wide_script) return PowerShellFailure::StartFailed;
  std::wstring executable =
      (std::filesystem::path(*root) / L"System32/WindowsPowerShell/v1.0/powershell.exe").wstring();

  std::wstring command_line;
  // The program name is read up to the closing quote, without escapes; paths hold no quotes.
  command_line.push_back(L'"');
  command_line.append(executable);
  command_line.push_back(L'"');
  for (std::wstring_view arg : {L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-Command"}) {
    command_line.push_back(L' ');
    append_quoted_argument(command_line, arg);
  }
  command_line.push_back(L' ');
  append_quoted_argument(command_line, *wide_script);

  std::optional<std::wstring> environment = environment_block(variables);
  if (!environment) return PowerShellFailure::StartFailed;

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0) ||
      !SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    return PowerShellFailure::StartFailed;
  }
  Handle input = open_null_device(GENERIC_READ);
  Handle errors = open_null_device(GENERIC_WRITE);
  if (!input || !errors) return PowerShellFailure::StartFailed;

  HANDLE inherited[] = {input.get(), write_end.get(), errors.get()};
  AttributeList attributes = handle_list_attribute(inherited, std::size(inherited));
  if (!attributes) return PowerShellFailure::StartFailed;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = errors.get();
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION info{};
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      environment->data(), nullptr, &startup.StartupInfo, &info)) {
    return PowerShellFailure::StartFailed;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Our copies of the child's ends go now, so the pipe reports its end when the child exits.
  write_end.reset();
  input.reset();
  errors.reset();

  // Draining the pipe while the child runs keeps a large output from blocking it.
  PowerShellRun run;
  bool output_complete = true;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr)) {
      // A broken pipe is the normal end; any other error still waits for the child below.
      output_complete = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (n == 0) break;
    run.output.append(buffer, n);
  }
  DWORD exit_code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &exit_code) || !output_complete) {
    return PowerShellFailure::StartFailed;
  }
  run.exit_code = exit_code;
  return run;
}

}  // namespace tarnwick
