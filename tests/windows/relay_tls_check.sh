#!/usr/bin/env bash
# Runs windows_relay_tls_test under Wine against `openssl s_server` on loopback with a fresh
# self-signed certificate for localhost.   relay_tls_check.sh WINE_RUN PREFIX TEST_EXE
set -euo pipefail
wine_run=$1 prefix=$2 test_exe=$3
work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
openssl s_server -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" -www \
  >"$work/server.out" 2>&1 </dev/null &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "openssl s_server did not start:"; cat "$work/server.out"; exit 1; }

export TARNWICK_TLS_URL="https://localhost:$port/"
"$wine_run" "$prefix" "$test_exe"
