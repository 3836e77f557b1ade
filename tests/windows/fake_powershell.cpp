// Stands in for powershell.exe in the tests: records how it was started and answers as told.
// Beside itself it reads "reply.out" (printed to standard output as it stands) and
// "reply.code" (the exit code), and writes "record.json": the arguments as CommandLineToArgvW
// gives them, the environment block in its order, and everything read from standard input.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_stdin() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string data;
  char buffer[4096];
  DWORD n = 0;
  while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr) &&
         n > 0) {
    data.append(buffer, n);
  }
  return data;
}

void write_all(HANDLE out, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                   nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::path folder = std::filesystem::path(self).parent_path();

  nlohmann::json record;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  record["args"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) record["args"].push_back(utf8(argv[i]));
  LocalFree(argv);

  record["env"] = nlohmann::json::array();
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) record["env"].push_back(utf8(e));
  FreeEnvironmentStringsW(block);

  record["stdin"] = read_stdin();
  {
    std::ofstream out(folder / "record.json", std::ios::binary | std::ios::trunc);
    out << record.dump();
  }

  // Something on standard error, which the caller must not mix into the output.
  write_all(GetStdHandle(STD_ERROR_HANDLE), "fake powershell: standard error\r\n");
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), slurp(folder / "reply.out"));
  std::string code = slurp(folder / "reply.code");
  return code.empty() ? 0 : static_cast<int>(std::stoul(code));
}
