#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own:
#   msi_install_test.sh WINE_RUN PREFIX MSI SAME_VERSION_MSI LATER_MSI STANDIN_LOADER
# A per-user install puts Tarnwick.exe (a GUI program) and WebView2Loader.dll under
# %LOCALAPPDATA%\Programs\Tarnwick, a Start menu shortcut and an uninstall entry; SAME_VERSION_MSI
# (another build of the same version) and then LATER_MSI (a later version, while the installed
# program runs on the stand-in runtime STANDIN_LOADER) replace it in place; msiexec /x takes all
# of it away again.
set -euo pipefail
wine_run=$1
prefix=$(realpath -m "$2")
msi=$3
same_msi=$4
later_msi=$5
standin_loader=$6

# A property of a package (empty when it has none), such as the version it claims
# (ProductVersion), which its uninstall entry must show.
msi_property() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
product_version() { msi_property "$1" ProductVersion; }
version=$(product_version "$msi")
later_version=$(product_version "$later_msi")

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# PE subsystem: the 16-bit field 0x5C bytes into the NT headers; 2 is the Windows GUI.
subsystem() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu2 -j$((pe + 0x5C)) -N2 "$1" | tr -d ' '
}

# Wine runs msiexec elevated, so it files even a per-user package's entry under HKLM: the entry is
# looked for in both roots, and the per-user scope is checked by the installer's own values below.
uninstall_entry() {
  local root
  for root in HKCU HKLM; do
    WINEPREFIX=$prefix WINEDEBUG=-all wine reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null
  done | tr -d '\r' | awk '/^HK/ { key = $0 } { block[key] = block[key] $0 "\n" }
    /DisplayName +REG_SZ +Tarnwick$/ { hit[key] = 1 }
    END { for (k in hit) printf "%s", block[k] }'
}

# What Wine's installer does not apply is checked in the package: the shortcut's AppUserModelID
# (the one the program sets) and the fixed upgrade code that makes a later version replace this one.
check "shortcut carries the AppUserModelID" bash -c \
  "msiinfo export '$msi' MsiShortcutProperty | tr -d '\r' | grep -qx \$'TarnwickAppUserModelId\tTarnwickShortcut\t{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5\tcom.brivane.velloro'"
check "fixed upgrade code" bash -c \
  "msiinfo export '$msi' Property | tr -d '\r' | grep -qx \$'UpgradeCode\t{3BA67C2D-4645-4518-91C5-8F71ACF42EEA}'"
check "older versions are upgraded in place" bash -c \
  "msiinfo export '$msi' Upgrade | tr -d '\r' | grep -q '^{3BA67C2D-4645-4518-91C5-8F71ACF42EEA}.*WIX_UPGRADE_DETECTED'"
# 513 = msidbUpgradeAttributesMigrateFeatures + msidbUpgradeAttributesVersionMaxInclusive.
check "another build of the same version replaces this one" bash -c \
  "msiinfo export '$msi' Upgrade | tr -d '\r' | grep -qP '^\\{3BA67C2D-4645-4518-91C5-8F71ACF42EEA\\}\t\t0\\.1\\.0\t\t513\t\tWIX_UPGRADE_DETECTED$'"
check "the summary's languages include 2052" bash -c \
  "msiinfo suminfo '$msi' | tr -d '\r' | grep -qE '^Template: x64;(.*,)?2052(,.*)?$'"
# Where the package's own closing (TarnwickSetup.dll) finds nothing, Windows Installer's Restart
# Manager is the next to try: the package must not turn it off.
rm_control=$(msi_property "$msi" MSIRESTARTMANAGERCONTROL)
check "the Restart Manager is not turned off" test "${rm_control:-0}" = 0
check "a running Tarnwick is closed before the files are checked" bash -c \
  "msiinfo export '$msi' InstallExecuteSequence | tr -d '\r' | awk -F '\t' '\$1 == \"CloseRunningTarnwick\" { c = \$3 } \$1 == \"CostFinalize\" { f = \$3 } \$1 == \"InstallValidate\" { v = \$3 } END { exit !(c > f && c < v) }'"
check "the two builds have their own product codes" bash -c \
  "test \"\$(msiinfo export '$msi' Property | grep ^ProductCode)\" != \"\$(msiinfo export '$same_msi' Property | grep ^ProductCode)\""

rm -rf "$prefix"
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT

"$wine_run" "$prefix" msiexec /i "$(realpath "$msi")" /qn
user=$(ls "$prefix/drive_c/users" | grep -vx Public | head -1)
home=$prefix/drive_c/users/$user
dir=$home/AppData/Local/Programs/Tarnwick
link="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarnwick.lnk"

check "Tarnwick.exe installed" test -f "$dir/Tarnwick.exe"
check "WebView2Loader.dll beside it" test -f "$dir/WebView2Loader.dll"
check "nothing else in the program folder" test "$(ls "$dir" | sort | tr '\n' ' ')" = "Tarnwick.exe WebView2Loader.dll "
check "installed program is a GUI-subsystem program" test "$(subsystem "$dir/Tarnwick.exe")" = 2
check "Start menu shortcut Tarnwick" test -f "$link"
check "shortcut points at the installed program" grep -qa 'Programs\\Tarnwick\\Tarnwick.exe' "$link"
check "the packages claim two versions ($version, $later_version)" \
  test -n "$version" -a -n "$later_version" -a "$version" != "$later_version"
entry=$(uninstall_entry)
check "installed-apps entry named Tarnwick" test -n "$entry"
check "entry carries the version $version" grep -qxE " *DisplayVersion +REG_SZ +${version//./\\.}" <<<"$entry"
check "entry can uninstall" grep -qE 'UninstallString +REG_EXPAND_SZ +MsiExec.exe /X\{' <<<"$entry"
check "entry says where the data stays" grep -qE 'Comments +REG_SZ +Uninstalling keeps your data in %LOCALAPPDATA%.Velloro ' <<<"$entry"

# The installer's own values are the user's (HKCU), never the machine's: the per-user scope.
check "installer values under HKCU" bash -c \
  "WINEPREFIX='$prefix' WINEDEBUG=-all wine reg query 'HKCU\\Software\\Tarnwick\\Installer' | tr -d '\r' | grep -qE 'Program +REG_DWORD +0x1'"
check "no installer values under HKLM" bash -c \
  "! WINEPREFIX='$prefix' WINEDEBUG=-all wine reg query 'HKLM\\Software\\Tarnwick' >/dev/null 2>&1"

# Another build of the same version replaces this one (it used to install beside it).
"$wine_run" "$prefix" msiexec /i "$(realpath "$same_msi")" /qn
entry=$(uninstall_entry)
check "same-version rebuild leaves one installed-apps entry" test "$(grep -cE 'DisplayName +REG_SZ +Tarnwick$' <<<"$entry")" = 1
check "program still installed after the rebuild" test -f "$dir/Tarnwick.exe" -a -f "$dir/WebView2Loader.dll"

# Pids of the Tarnwick.exe processes that run in this test's prefix.
tarnwick_pids() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/cmdline" | grep -q 'Tarnwick\.exe$'; } 2>/dev/null || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && echo "${p#/proc/}"
  done
  return 0
}

# Starts the installed program on the stand-in runtime (Wine has none) and waits for its page;
# `running` is then the pid of its launcher.
start_installed_program() {
  cp "$standin_loader" "$dir/WebView2Loader.dll"
  printf 'sleep 60000\n' >"$prefix/drive_c/running.script"
  rm -f "$prefix/drive_c/running.log"
  FAKE_WEBVIEW2=run FAKE_WEBVIEW2_SCRIPT='C:\running.script' FAKE_WEBVIEW2_LOG='C:\running.log' \
    "$wine_run" "$prefix" "$dir/Tarnwick.exe" &
  running=$!
  local i
  for ((i = 0; i < 300; i++)); do
    grep -qs '^navigated ' "$prefix/drive_c/running.log" && break
    sleep 0.1
  done
  check "the installed program runs ($1)" grep -qs '^navigated ' "$prefix/drive_c/running.log"
}

# Whether the program started by start_installed_program has ended (within 10 s).
program_closed() {
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$running" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# The later version is installed while the installed program runs: the package closes it,
# replaces its files without a reboot (3010 before) and starts the new program again. Wine's
# msiexec has no Restart Manager, so this is the package's own doing.
upgrade_while_running() {
  cp "$dir/WebView2Loader.dll" "$prefix/drive_c/package-loader.dll"
  start_installed_program "before the upgrade"
  local code=0 i
  "$wine_run" "$prefix" msiexec /i "$(realpath "$later_msi")" /qn || code=$?
  check "upgrading while it runs needs no reboot (msiexec exit $code)" test "$code" = 0
  check "the running program was closed" program_closed
  check "no file waits for a reboot" bash -c \
    "! WINEPREFIX='$prefix' WINEDEBUG=-all wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations >/dev/null 2>&1"
  check "the program folder holds only the new files" test "$(ls "$dir" | sort | tr '\n' ' ')" = "Tarnwick.exe WebView2Loader.dll "
  check "the installed loader is the package's again" cmp -s "$dir/WebView2Loader.dll" "$prefix/drive_c/package-loader.dll"
  for ((i = 0; i < 100; i++)); do
    [[ -n $(tarnwick_pids) ]] && break
    sleep 0.1
  done
  check "the upgraded program is started again" test -n "$(tarnwick_pids)"
  # Wine has no runtime: the new program waits on its message box, until it is ended here (by
  # pid: the wineserver must live on and keep what the installer wrote to the registry).
  local pid
  for pid in $(tarnwick_pids); do kill "$pid" 2>/dev/null || true; done
  wait "$running" 2>/dev/null || true
}

# A later version replaces this one: still one entry, now of the later version.
upgrade_while_running
entry=$(uninstall_entry)
check "upgrade leaves one installed-apps entry" test "$(grep -cE 'DisplayName +REG_SZ +Tarnwick$' <<<"$entry")" = 1
check "that entry is the later version $later_version" \
  grep -qxE " *DisplayVersion +REG_SZ +${later_version//./\\.}" <<<"$entry"
check "program still installed after the upgrade" test -f "$dir/Tarnwick.exe" -a -f "$dir/WebView2Loader.dll"
check "shortcut still there after the upgrade" test -f "$link"

# Removed while it runs: closed first, so nothing is left behind for a reboot.
start_installed_program "before the removal"
"$wine_run" "$prefix" msiexec /x "$(realpath "$later_msi")" /qn
check "the running program was closed for the removal" program_closed
wait "$running" 2>/dev/null || true
check "program folder removed" test ! -e "$dir"
check "shortcut removed" test ! -e "$link"
check "installed-apps entry removed" test -z "$(uninstall_entry)"
check "installer's registry values removed" bash -c \
  "! WINEPREFIX='$prefix' WINEDEBUG=-all wine reg query 'HKCU\\Software\\Tarnwick' >/dev/null 2>&1"

if ((failures)); then
  echo "$failures installer check(s) failed"
  exit 1
fi
echo "installer: all checks passed"
