#!/usr/bin/env bash
# scripts/package-windows --sign with a self-signed code-signing certificate made here: the MSI and
# the Tarnwick.exe inside it carry signatures that osslsigncode verifies against that certificate,
# and an unsigned package does not pass the same check.   signing_test.sh UNSIGNED_MSI
set -euo pipefail
cd "$(dirname "$0")/../.."
unsigned=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Tarnwick test signing" -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=digitalSignature" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/sign.pfx" \
  -passout pass:test-only-password

TARNWICK_SIGN_PFX=$work/sign.pfx TARNWICK_SIGN_PASSWORD=test-only-password \
  scripts/package-windows --sign --output "$work/Tarnwick-signed.msi" >/dev/null
msiextract -C "$work/files" "$work/Tarnwick-signed.msi" >/dev/null
exe=$(find "$work/files" -name Tarnwick.exe | head -1)

failures=0
check() {
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; cat "$work/out"; failures=$((failures + 1)); fi
}
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1"; }
check "the MSI is signed" verify "$work/Tarnwick-signed.msi"
check "the Tarnwick.exe it installs is signed" verify "$exe"
check "an unsigned MSI fails the check" bash -c "! osslsigncode verify -CAfile '$work/cert.pem' -in '$unsigned'"
check "the signer is the given certificate" bash -c \
  "osslsigncode verify -CAfile '$work/cert.pem' -in '$exe' | grep -q 'CN=Tarnwick test signing'"
((failures == 0)) || { echo "$failures signing check(s) failed"; exit 1; }
echo "signing: all checks passed"
