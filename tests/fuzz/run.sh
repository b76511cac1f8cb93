#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a bounded time each, over its committed
# seeds and the inputs that once found a fault (tests/fuzz/regressions/<target>), and fails
# when a target finds a crash, a leak, a sanitizer report or an input that takes longer
# than a second.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# FUZZ_TIMEOUT (seconds, default 1) is how long one input may take; FUZZ_SEED fixes the
# mutations, so that a short run walks the same inputs each time; FUZZ_JOBS is how many
# targets run at once (default: the machine's cores).
#
# New inputs go to BUILD_DIR/fuzz/corpus/<target> (kept between runs), anything a
# target finds to BUILD_DIR/fuzz/artifacts/<target>/.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}
shift 2
build=$(cd "$build" && pwd)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$build"/tests/fuzz/fuzz_*; do
    [[ -x $exe && -f $exe ]] && targets+=("$(basename "$exe")")
  done
fi
((${#targets[@]} > 0)) || { echo "run.sh: no fuzz targets in $build/tests/fuzz" >&2; exit 2; }

# The largest input each target takes whole; the default (4096) would cut volumes short.
max_len() {
  case $1 in
    fuzz_fat_tree | fuzz_ext2_volume | fuzz_raw_registry) echo 262144 ;;
    fuzz_rs_stream | fuzz_image_reader | fuzz_ext2_tree | fuzz_ntfs_tree) echo 524288 ;;
    fuzz_ntfs_file_record) echo 2359296 ;;
    fuzz_partition_tables | fuzz_foreign_sector_tables | fuzz_state_sections | fuzz_rs_package) echo 65536 ;;
    fuzz_saved_tree_recovery) echo 131072 ;;
    fuzz_ldm) echo 131072 ;;
    *) echo 4096 ;;
  esac
}

# One target's run; its summary and exit status go to BUILD_DIR/fuzz/<target>.summary and
# .status, so that the targets can run side by side and report in a fixed order.
run_target() {
  local target=$1
  local exe=$build/tests/fuzz/$target
  local summary=$build/fuzz/$target.summary
  mkdir -p "$build/fuzz"
  if [[ ! -x $exe ]]; then
    echo "run.sh: $exe is not built" >"$summary"
    echo 1 >"$build/fuzz/$target.status"
    return
  fi
  local name=${target#fuzz_}
  local corpus=$build/fuzz/corpus/$target
  local artifacts=$build/fuzz/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  local seeds=()
  [[ -d $here/seeds/$name ]] && seeds+=("$here/seeds/$name")
  [[ -d $here/regressions/$name ]] && seeds+=("$here/regressions/$name")
  [[ $target == fuzz_raw_registry ]] && seeds+=("$here/../data/raw")
  local log=$build/fuzz/$target.log
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-1}" ${FUZZ_SEED:+-seed="$FUZZ_SEED"} -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1
  local status=$?
  local runs
  runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  {
    echo "== $target: ${seconds}s"
    echo "   executions: ${runs:-?}  corpus: $(ls "$corpus" | wc -l) inputs  exit: $status"
    if ((status != 0)); then
      grep -m1 -E 'ERROR: |runtime error|Timeout|timeout' "$log" | sed 's/^/   /'
      echo "   log: $log"
    fi
  } >"$summary"
  echo "$status" >"$build/fuzz/$target.status"
}

# Each target is one process on one core, so they run side by side, FUZZ_JOBS at a time
# (default: the machine's cores); each keeps its own time limit, so a run is as thorough.
parallel=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
for target in "${targets[@]}"; do
  rm -f "$build/fuzz/$target.status"
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n; done
  run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  cat "$build/fuzz/$target.summary" 2>/dev/null
  [[ $(cat "$build/fuzz/$target.status" 2>/dev/null) == 0 ]] || failed+=("$target")
done

if ((${#failed[@]} > 0)); then
  echo "failed targets: ${failed[*]}"
fi
echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
