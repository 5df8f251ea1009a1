#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ (or $FUZZ_BUILD_DIR) and runs them.
#
#   scripts/fuzz.sh            each target once over its seed corpus and regression inputs (seconds)
#   scripts/fuzz.sh SECONDS    each target fuzzed for SECONDS; what it finds new goes to
#                              build-fuzz/corpus/<target>, a crashing input to build-fuzz/artifacts/
#   scripts/fuzz.sh SECONDS TARGET...   only those targets
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-0}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_apply_codec fuzz_row_set fuzz_csv_reader fuzz_xlsx_reader fuzz_report_reader fuzz_edit_mask fuzz_sntp_reply
    fuzz_photo_normaliser fuzz_multipart_body)
fi

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=0
for target in "${targets[@]}"; do
  corpus="$root/fuzz/corpus/$target"
  regressions="$root/fuzz/regressions/$target"
  if ((seconds == 0)); then
    mapfile -t inputs < <(find "$corpus" "$regressions" -type f 2>/dev/null | sort)
    if "$build/$target" -rss_limit_mb=2048 "${inputs[@]}" >"$build/$target.log" 2>&1; then
      echo "fuzz: $target: ${#inputs[@]} inputs, no findings"
    else
      cat "$build/$target.log" >&2
      echo "fuzz: $target: FAILED" >&2
      failed=1
    fi
  else
    mkdir -p "$build/corpus/$target" "$build/artifacts"
    # A target without regression inputs yet has no folder for them; libFuzzer stops at a missing one.
    regressions_dir=()
    [[ -d "$regressions" ]] && regressions_dir=("$regressions")
    set +e
    "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$corpus" ${regressions_dir[@]+"${regressions_dir[@]}"} >"$build/$target.log" 2>&1
    status=$?
    set -e
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || echo '?')"
    if ((status == 0)); then
      echo "fuzz: $target: ${seconds} s, $runs executions, no findings"
    else
      tail -60 "$build/$target.log" >&2
      echo "fuzz: $target: FINDING after $runs executions (exit $status); see $build/artifacts/" >&2
      failed=1
    fi
  fi
done
exit "$failed"
