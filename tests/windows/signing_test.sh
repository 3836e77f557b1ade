#!/usr/bin/env bash
# scripts/package-windows --sign with each of its signers: a PKCS#12 file, a key on a PKCS#11
# token (SoftHSM2) and a signing command standing in for a cloud service, all under a certificate
# authority made here and timestamped by a loopback RFC 3161 authority of our own. The MSI and the
# Tarnwick.exe inside it must verify against that authority and carry the timestamp; a release
# without a timestamp, or a command that signs nothing, must fail.   signing_test.sh UNSIGNED_MSI
set -euo pipefail
cd "$(dirname "$0")/../.."
unsigned=$(realpath "$1")
work=$(mktemp -d)
tsa_pid=""
cleanup() {
  [[ -n $tsa_pid ]] && kill "$tsa_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A root, a code-signing certificate and a timestamping certificate issued by it.
issue() {  # NAME SUBJECT EXTENSIONS
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" -subj "$2" 2>/dev/null
  printf '%b' "$3" >"$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/$1.pem" -days 2 -extfile "$work/$1.ext" 2>/dev/null
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=Tarnwick test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue sign "/CN=Tarnwick test signing" \
  'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n'
issue tsa "/CN=Tarnwick test TSA" \
  'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n'
openssl pkcs12 -export -inkey "$work/sign.key" -in "$work/sign.pem" -certfile "$work/ca.pem" \
  -out "$work/sign.pfx" -passout pass:test-only-password

# The timestamp authority on loopback.
cat >"$work/tsa.cnf" <<'CONF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CONF
echo 01 >"$work/tsaserial"
python3 tests/windows/timestamp_authority.py "$work" "$work/port" &
tsa_pid=$!
for _ in $(seq 100); do [[ -f $work/port ]] && break; sleep 0.05; done
tsa_url=http://127.0.0.1:$(cat "$work/port")

# The key and certificate on a SoftHSM2 token of this test's own.
module=/usr/lib/softhsm/libsofthsm2.so
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" \
  >"$work/softhsm2.conf"
export SOFTHSM2_CONF=$work/softhsm2.conf
softhsm2-util --init-token --free --label tarnwick --so-pin 87654321 --pin 246810 >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/sign.key" -outform DER -out "$work/sign.key.der"
openssl x509 -in "$work/sign.pem" -outform DER -out "$work/sign.der"
for object in "sign.key.der privkey" "sign.der cert"; do
  set -- $object
  pkcs11-tool --module "$module" --token-label tarnwick --login --pin 246810 \
    --write-object "$work/$1" --type "$2" --id 01 --label signing >/dev/null 2>&1
done
shred -u "$work/sign.key.der"

# The "cloud service": signs the file it is given in place, without a timestamp of its own.
cat >"$work/cloud-sign" <<SCRIPT
#!/bin/sh
osslsigncode sign -pkcs12 '$work/sign.pfx' -pass test-only-password -h sha256 -in "\$1" -out "\$1.out" >/dev/null && mv "\$1.out" "\$1"
SCRIPT
chmod +x "$work/cloud-sign"

export TARNWICK_SIGN_CA_FILE=$work/ca.pem TARNWICK_SIGN_TSA_CA_FILE=$work/ca.pem
unset TARNWICK_SIGN_PFX TARNWICK_SIGN_PKCS11_MODULE TARNWICK_SIGN_COMMAND TARNWICK_SIGN_PASSWORD
failures=0
check() {
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; cat "$work/out"; failures=$((failures + 1)); fi
}
verify() { osslsigncode verify -CAfile "$work/ca.pem" -TSA-CAfile "$work/ca.pem" -in "$1"; }
# NAME [ENV...] -- [OPTION...]: packages signed into $work/NAME.msi; the exit code is kept.
package() {
  local name=$1 env=()
  shift
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  rm -rf "$work/files"
  code=0
  env "${env[@]}" scripts/package-windows --sign "$@" --output "$work/$name.msi" >"$work/$name.log" 2>&1 || code=$?
}
# The MSI and the Tarnwick.exe it installs both verify against the test authority, signed by the
# test certificate, with (or, for "none", without) a timestamp.
signed_as_expected() {  # NAME [none]
  msiextract -C "$work/files" "$work/$1.msi" >/dev/null
  local exe
  exe=$(find "$work/files" -name Tarnwick.exe | head -1)
  for file in "$work/$1.msi" "$exe"; do
    verify "$file" >"$work/verified" || { cat "$work/verified"; return 1; }
    grep -q 'Subject: /CN=Tarnwick test signing' "$work/verified" || return 1
    if [[ ${2:-} == none ]]; then
      ! grep -q 'Timestamp time:' "$work/verified" || return 1
    else
      grep -q 'Timestamp Server Signature verification: ok' "$work/verified" || return 1
    fi
  done
}

with_url=(TARNWICK_SIGN_TIMESTAMP_URL="$tsa_url")
package pfx "${with_url[@]}" TARNWICK_SIGN_PFX="$work/sign.pfx" TARNWICK_SIGN_PASSWORD=test-only-password --
check "PKCS#12: program and MSI signed and timestamped" signed_as_expected pfx
package token "${with_url[@]}" TARNWICK_SIGN_PKCS11_MODULE=$module TARNWICK_SIGN_PASSWORD=246810 \
  "TARNWICK_SIGN_PKCS11_KEY=pkcs11:token=tarnwick;object=signing;type=private" \
  "TARNWICK_SIGN_PKCS11_CERT=pkcs11:token=tarnwick;object=signing;type=cert" --
check "PKCS#11 token: program and MSI signed and timestamped" signed_as_expected token
package cloud "${with_url[@]}" TARNWICK_SIGN_COMMAND="$work/cloud-sign" --
check "signing command: its signatures verified and timestamped here" signed_as_expected cloud

package unstamped TARNWICK_SIGN_PFX="$work/sign.pfx" TARNWICK_SIGN_PASSWORD=test-only-password --
check "no timestamp authority and no --no-timestamp: refused before building" \
  bash -c "test $code = 2 && grep -q TARNWICK_SIGN_TIMESTAMP_URL '$work/unstamped.log' && test ! -e '$work/unstamped.msi'"
package bare TARNWICK_SIGN_PFX="$work/sign.pfx" TARNWICK_SIGN_PASSWORD=test-only-password -- --no-timestamp
check "--no-timestamp: signed without a timestamp" signed_as_expected bare none
package down TARNWICK_SIGN_TIMESTAMP_URL=http://127.0.0.1:9 TARNWICK_SIGN_PFX="$work/sign.pfx" \
  TARNWICK_SIGN_PASSWORD=test-only-password --
check "an unreachable timestamp authority fails the release" bash -c "test $code != 0 && test ! -e '$work/down.msi'"
package liar "${with_url[@]}" TARNWICK_SIGN_COMMAND=true --
check "a signing command that signs nothing fails the release" \
  bash -c "test $code != 0 && grep -q 'does not verify' '$work/liar.log' && test ! -e '$work/liar.msi'"
check "an unsigned MSI fails the check" bash -c "! osslsigncode verify -CAfile '$work/ca.pem' -in '$unsigned'"
((failures == 0)) || { echo "$failures signing check(s) failed"; exit 1; }
echo "signing: all checks passed"
