# Sourced by the scripts in scripts/. A script's opening comment is its help: `--help` (or -h)
# as the first argument prints it and exits.
if [[ ${1:-} == --help || ${1:-} == -h ]]; then
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
  exit 0
fi

# Build and fuzz jobs: one per processor unless TARNWICK_JOBS says otherwise.
jobs=${TARNWICK_JOBS:-$(nproc 2>/dev/null || echo 4)}
