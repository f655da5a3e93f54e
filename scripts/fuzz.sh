#!/usr/bin/env bash
# Runs the libFuzzer targets one after the other, each for a while, on a build configured
# with -DCMAKE_CXX_COMPILER=clang++ -DPCN_FUZZ=ON, and prints each one's figures.
#   scripts/fuzz.sh BUILD_DIR [SECONDS [TARGET...]]     (default 600 seconds, every target)
# The corpus each run grows is kept in BUILD_DIR/fuzz-work/<target>/ (seeded from
# fuzz/corpus/<target>); an input that breaks a target is written there as crash-*,
# timeout-* or oom-*: keep it as fuzz/corpus/<target>/crash-<what> with the fix.
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-build-fuzz}")
SECONDS_EACH=${2:-600}
shift 2 2>/dev/null || shift $#
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(fuzz_pop3_reply fuzz_imap_reply fuzz_smtp_reply fuzz_header fuzz_infofield
                                     fuzz_profile fuzz_settings fuzz_mime fuzz_oauth_challenge fuzz_address)

cmake --build "$BUILD" -j"${JOBS:-2}" --target "${TARGETS[@]}" || exit 1

status=0
for t in "${TARGETS[@]}"; do
    work=$BUILD/fuzz-work/$t
    mkdir -p "$work/corpus"
    seeds=("$SRC/fuzz/corpus/$t")
    [ "$t" = fuzz_mime ] && seeds+=("$SRC/tests/data/mime")
    existing=()
    for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done
    echo "== $t: ${SECONDS_EACH}s"
    # One process, low priority: the machine is shared.
    nice -n 19 "$BUILD/bin/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "${existing[@]}" \
        >"$work/log" 2>&1
    rc=$?
    grep -E '^#[0-9]+[[:space:]]+DONE|^#[0-9]+[[:space:]]+INITED|^stat::number_of_executed_units|^stat::peak_rss_mb|^Done ' "$work/log"
    found=$(ls "$work" | grep -E '^(crash|timeout|oom|leak|slow-unit)-' || true)
    if [ $rc -ne 0 ] || [ -n "$found" ]; then
        echo "   FINDING (exit $rc): $found"
        grep -m3 -E 'ERROR|SUMMARY|invariant' "$work/log"
        status=1
    else
        echo "   no finding"
    fi
done
exit $status
