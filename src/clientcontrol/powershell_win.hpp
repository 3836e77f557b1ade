#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

// Windows PowerShell with a fixed script in a hidden process. Internal to clientcontrol.
namespace tarnwick {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

enum class PowerShellFailure {
  NoSystemRoot,  // "SystemRoot" is not set
  StartFailed,   // the process could not be started or waited for
};

struct PowerShellRun {
  std::uint32_t exit_code = 0;
  std::string output;  // standard output, as printed
};

// SystemRoot's powershell.exe -NoLogo -NoProfile -NonInteractive -Command <script>, with the
// inherited environment plus the given variables (in order, replacing same names), standard
// input on the null device, standard error discarded. Blocks until the process has exited.
Result<PowerShellRun, PowerShellFailure> run_powershell(std::string_view script,
                                                        const EnvironmentList& variables);

// Appends one argument quoted so that CommandLineToArgvW and the C runtime give it back exactly.
void append_quoted_argument(std::wstring& command_line, std::wstring_view argument);

// The two scripts, line feeds only, each line ended by one and one more in front.
extern const std::string_view kDiscoveryScript;
extern const std::string_view kShutdownScript;

}  // namespace tarnwick
