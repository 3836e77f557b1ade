#!/usr/bin/env bash
# tarnwick-cli.exe under Wine against the relay simulator (a Linux build) on loopback: sign-in
# over WinHTTP, the session kept by DPAPI across processes, a Claude Code settings file and the
# Codex files replaced through the Win32 file primitives, sign-out.   cli_e2e.sh WINE_RUN PREFIX CLI_EXE RELAY_SIM
set -euo pipefail
wine_run=$1 prefix=$2 cli=$3 relay_sim=$4
[[ -x $relay_sim ]] || { echo "relay simulator not built: $relay_sim (build the dev preset)"; exit 1; }

work=$(mktemp -d)
sim=
cleanup() {
  [[ -n $sim ]] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$relay_sim" --port 0 >"$work/sim.out" 2>&1 </dev/null &
sim=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^listening on http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$work/sim.out")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "relay simulator did not start:"; cat "$work/sim.out"; exit 1; }
email=$(sed -n 's/^demo account: email=\([^ ]*\) password=.*$/\1/p' "$work/sim.out" | head -1)
password=$(sed -n 's/^demo account: email=[^ ]* password=\(.*\)$/\1/p' "$work/sim.out" | head -1)

export TARNWICK_SERVICE_ROOT=http://127.0.0.1:$port
# Claude Code's folder: a fresh one on the prefix's C: drive (made once the prefix exists).
user=$(id -un)
claude_name=tarnwick-cli-e2e-$$
claude_unix=$prefix/drive_c/users/$user/Temp/$claude_name
export CLAUDE_CONFIG_DIR="C:\\users\\$user\\Temp\\$claude_name"
# Codex's folder likewise, named by CODEX_HOME as Codex itself reads it.
codex_name=tarnwick-cli-e2e-codex-$$
codex_unix=$prefix/drive_c/users/$user/Temp/$codex_name
export CODEX_HOME="C:\\users\\$user\\Temp\\$codex_name"
# The user's environment in the registry, which the connection check reads as a client started
# afresh would; what this test puts there goes again at the end.
reg_env() { "$wine_run" "$prefix" reg add 'HKCU\Environment' /v "$1" /d "$2" /f >/dev/null 2>&1; }
unreg_env() { "$wine_run" "$prefix" reg delete 'HKCU\Environment' /v "$1" /f >/dev/null 2>&1 || true; }
trap 'cleanup; rm -rf "$claude_unix" "$codex_unix"; unreg_env CODEX_HOME; unreg_env CLAUDE_CONFIG_DIR' EXIT

# One CLI process; each call waits for its answer (carriage returns dropped).
start_cli() { coproc CLI { "$wine_run" "$prefix" "$cli" 2>/dev/null; }; }
stop_cli() {
  exec {CLI[1]}>&-
  wait "$CLI_PID"
}
call() {
  printf '%s\n' "$1" >&"${CLI[1]}"
  local line
  IFS= read -r -t 120 line <&"${CLI[0]}"
  printf '%s' "${line%$'\r'}"
}
expect() {  # expect NAME ANSWER PATTERN
  if [[ $2 != *$3* ]]; then
    echo "FAIL $1: expected …$3… in: $2"
    exit 1
  fi
  echo "ok   $1"
}

start_cli
expect "sign-out first" "$(call '{"id":1,"cmd":"logout","args":{}}')" '"ok":true'
expect "sign-in" "$(call '{"id":2,"cmd":"login","args":{"email":"'"$email"'","password":"'"$password"'","rememberCredentials":true}}')" \
  '"ok":true,"value":{"email":"'"$email"'"'
stop_cli
velloro=$(find "$prefix/drive_c/users" -maxdepth 4 -type d -path '*/AppData/Local/Velloro' | head -1)
[[ -n $velloro && -s $velloro/session.bin ]] || { echo "FAIL no session.bin under LocalAppData\\Velloro"; exit 1; }
if grep -q "access_token" "$velloro/session.bin"; then echo "FAIL session.bin holds plain text"; exit 1; fi
echo "ok   session.bin is an encrypted blob"
mkdir -p "$claude_unix"

start_cli
expect "session restored in a new process" "$(call '{"id":3,"cmd":"restore_session","args":{}}')" '"ok":true,"value":{"email":"'"$email"'"'
expect "credentials remembered" "$(call '{"id":4,"cmd":"get_saved_credentials","args":{}}')" '"password":"'"$password"'"'
created=$(call '{"id":5,"cmd":"create_group_key","args":{"groupId":2,"platform":"anthropic"}}')
expect "key for the Claude group" "$created" '"ok":true'
key_id=$(sed -n 's/.*"key":{"id":\([0-9]*\).*/\1/p' <<<"$created")
# A setting of the user's own, replaced by the write below: a copy is kept first.
printf '{"theme": "dark"}' >"$claude_unix/settings.json"
expect "Claude Code configured" \
  "$(call '{"id":6,"cmd":"configure_claude","args":{"groupId":2,"keyId":'"$key_id"',"model":"claude-sonnet-4-5"}}')" '"ok":true'
settings=$(cat "$claude_unix/settings.json")
expect "settings.json points at the relay" "$settings" "\"ANTHROPIC_BASE_URL\": \"$TARNWICK_SERVICE_ROOT\""
expect "settings.json holds the key" "$settings" '"ANTHROPIC_AUTH_TOKEN": "sk-sim-'
[[ -z $(find "$claude_unix" -name '*.tmp') ]] || { echo "FAIL a temporary file was left"; exit 1; }
# Codex without the desktop app (none is installed in the prefix): both files under CODEX_HOME.
created=$(call '{"id":11,"cmd":"create_group_key","args":{"groupId":1,"platform":"openai"}}')
expect "key for the OpenAI group" "$created" '"ok":true'
key_id=$(sed -n 's/.*"key":{"id":\([0-9]*\).*/\1/p' <<<"$created")
expect "Codex configured without ChatGPT" \
  "$(call '{"id":12,"cmd":"configure_codex","args":{"groupId":1,"keyId":'"$key_id"',"model":"gpt-5.1"}}')" '"ok":true'
expect "config.toml points at the relay" "$(cat "$codex_unix/config.toml")" "base_url = \"$TARNWICK_SERVICE_ROOT\""
expect "auth.json holds the key" "$(cat "$codex_unix/auth.json")" '"OPENAI_API_KEY": "sk-sim-'
# The folders named as people write them (a trailing separator, another letter case, %VAR%)
# are the folders the files were written to: nothing overrides them.
id=20
for spelling in "$CODEX_HOME\\" "$CODEX_HOME/" "${CODEX_HOME^^}\\" "%TEMP%\\$codex_name\\"; do
  reg_env CODEX_HOME "$spelling"
  id=$((id + 1))
  expect "check with CODEX_HOME=$spelling" \
    "$(call '{"id":'"$id"',"cmd":"check_client","args":{"client":"codex"}}')" '"step":"overrides","ok":true'
done
unreg_env CODEX_HOME
for spelling in "$CLAUDE_CONFIG_DIR\\" "$CLAUDE_CONFIG_DIR/" "${CLAUDE_CONFIG_DIR^^}\\" \
  "%TEMP%\\$claude_name\\"; do
  reg_env CLAUDE_CONFIG_DIR "$spelling"
  id=$((id + 1))
  expect "check with CLAUDE_CONFIG_DIR=$spelling" \
    "$(call '{"id":'"$id"',"cmd":"check_client","args":{"client":"claude-code"}}')" '"step":"overrides","ok":true'
done
reg_env CLAUDE_CONFIG_DIR "C:\\users\\$user\\Temp"
expect "check with CLAUDE_CONFIG_DIR elsewhere" \
  "$(call '{"id":40,"cmd":"check_client","args":{"client":"claude-code"}}')" '"step":"overrides","ok":false'
unreg_env CLAUDE_CONFIG_DIR
expect "Codex restored" "$(call '{"id":13,"cmd":"restore_codex","args":{}}')" '"ok":true,"value":true'
[[ ! -e $codex_unix/auth.json ]] || { echo "FAIL restore_codex left auth.json"; exit 1; }
expect "sign-out" "$(call '{"id":7,"cmd":"logout","args":{}}')" '"ok":true'
stop_cli
[[ ! -e $velloro/session.bin && ! -e $velloro/credentials.bin ]] || { echo "FAIL sign-out left store files"; exit 1; }
echo "ok   sign-out removed the store files"

# The copy of the user's settings.json, listed and put back by the subcommands for people.
copies=$("$wine_run" "$prefix" "$cli" backups --json 2>/dev/null | tr -d '\r')
entry=$(tr -d '\n ' <<<"$copies" | grep -o "{[^}]*$claude_name[^}]*}" | head -1)
expect "backups lists the Claude Code copy" "$entry" '"client":"claude-code"'
copy_id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' <<<"$entry")
find "$velloro/backups" -name "$copy_id.copy" | grep -q . || { echo "FAIL no copy file under LocalAppData\\Velloro\\backups"; exit 1; }
"$wine_run" "$prefix" "$cli" backups restore "$copy_id" --yes >/dev/null 2>&1 || { echo "FAIL backups restore"; exit 1; }
expect "settings.json put back" "$(cat "$claude_unix/settings.json")" '{"theme": "dark"}'

# Forgetting everything: the DPAPI store, the copies and the web view's profile go; only the
# empty lock files stay.
profile=$(dirname "$velloro")/com.brivane.velloro
mkdir -p "$profile/EBWebView/Default" && printf 'x' >"$profile/EBWebView/Default/Local Storage"
start_cli
expect "sign-in with the pair remembered" "$(call '{"id":8,"cmd":"login","args":{"email":"'"$email"'","password":"'"$password"'","rememberCredentials":true}}')" '"ok":true'
stop_cli
forgot=$("$wine_run" "$prefix" "$cli" forget --yes --json 2>&1 | tr -d '\r\n ')
expect "forget" "$forgot" '{"forgotten":true}'
left=$(find "$velloro" -type f ! -name '*lock' | head -3)
[[ -z $left ]] || { echo "FAIL forget left: $left"; exit 1; }
[[ ! -e $profile ]] || { echo "FAIL forget left the web view's profile"; exit 1; }
echo "ok   forget left only the lock files"
