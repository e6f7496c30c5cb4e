#!/bin/sh
# Runs the test suite and fuzz batches (tools/fuzz.R, tools/fuzz-trial.R) against builds of
# vantril made for memory and undefined-behaviour checking:
#
#   asan      the package built with AddressSanitizer and
#             UndefinedBehaviorSanitizer (signed overflow included, every
#             report fatal), run by the installed R with the sanitizer
#             runtime preloaded;
#   valgrind  the package built as usual, with R run under valgrind memcheck.
#
#   sh tools/sanitize.sh [asan|valgrind|all]     (default: all)
#
# Each build goes into its own library under $SANITIZE_DIR (default: a
# folder in the temporary directory); reports are written there as well. The
# script ends with one line per run, "asan: clean" or "asan: N reports", and
# exits with status 1 when any run has a report or a failure.
# FUZZ_CALLS sets the number of fuzz calls (default 20000 for asan, 5000 for
# valgrind, which runs some 30 times slower), FUZZ_TRIAL_CALLS that of the
# trial functions (default 2000 for asan, 200 for valgrind).
set -u
cd "$(dirname "$0")/.."
what="${1:-all}"
dir="${SANITIZE_DIR:-${TMPDIR:-/tmp}/vantril-sanitize}"
mkdir -p "$dir"
status=0
summary=""

tests='
Sys.setenv(NOT_CRAN = "true")
r <- as.data.frame(testthat::test_dir("tests/testthat", package = "vantril", load_package = "installed",
                                      reporter = "summary", stop_on_failure = FALSE))
failed <- sum(r$failed) + sum(r$error)
cat(sprintf("testthat: %d passed, %d failed\n", sum(r$passed), failed))
quit(status = if (failed > 0) 1 else 0)
'

# Installs the package into library $1 with the make variables in file $2,
# built from a copy of the sources in $1.src, so that the objects in src/
# stay as they are.
build() {
  rm -rf "$1" "$1.src"
  mkdir -p "$1" "$1.src"
  for part in DESCRIPTION NAMESPACE R src man data inst; do
    [ -e "$part" ] && cp -R "$part" "$1.src/"
  done
  rm -f "$1.src"/src/*.o "$1.src"/src/*.so
  R_MAKEVARS_USER="$2" R CMD INSTALL --no-test-load --library="$1" "$1.src" > "$1.log" 2>&1 || {
    cat "$1.log"
    echo "build failed" >&2
    exit 1
  }
}

# Counts the report files in $1 and adds a summary line for run $2 ($3: the
# status of the run's commands).
conclude() {
  reports=$(find "$1" -type f | wc -l)
  if [ "$reports" -gt 0 ] || [ "$3" -ne 0 ]; then
    status=1
    summary="$summary$2: $reports reports, commands ended with status $3 (see $1)
"
  else
    summary="$summary$2: clean
"
  fi
}

if [ "$what" = asan ] || [ "$what" = all ]; then
  lib="$dir/lib-asan"
  logs="$dir/asan-reports"
  rm -rf "$logs"
  mkdir -p "$logs"
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  printf 'CXXFLAGS = -g -O1 %s\nLDFLAGS = %s\n' "$flags" "$flags" > "$dir/Makevars-asan"
  build "$lib" "$dir/Makevars-asan"
  runtime="$(g++ -print-file-name=libasan.so)"
  run_status=0
  # Leaks are R's own business (R does not free everything at exit); every
  # other report ends the process and leaves a file in $logs.
  export LD_PRELOAD="$runtime"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allow_user_segv_handler=0:log_path=$logs/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
  R_LIBS="$lib" Rscript -e "$tests" || run_status=1
  R_LIBS="$lib" Rscript tools/fuzz.R short --calls="${FUZZ_CALLS:-20000}" --memory=0 --hang=120 \
    --out="$dir/asan-fuzz-failures.R" > "$dir/asan-fuzz.log" 2>&1 || run_status=1
  tail -n 2 "$dir/asan-fuzz.log"
  R_LIBS="$lib" Rscript tools/fuzz-trial.R short --calls="${FUZZ_TRIAL_CALLS:-2000}" --memory=0 --hang=300 \
    --out="$dir/asan-fuzz-trial-failures" > "$dir/asan-fuzz-trial.log" 2>&1 || run_status=1
  tail -n 2 "$dir/asan-fuzz-trial.log"
  unset LD_PRELOAD ASAN_OPTIONS UBSAN_OPTIONS
  conclude "$logs" asan "$run_status"
fi

if [ "$what" = valgrind ] || [ "$what" = all ]; then
  lib="$dir/lib-valgrind"
  logs="$dir/valgrind-reports"
  rm -rf "$logs"
  mkdir -p "$logs"
  printf 'CXXFLAGS = -g -O2\n' > "$dir/Makevars-valgrind"
  build "$lib" "$dir/Makevars-valgrind"
  run_status=0
  # Every process under valgrind logs to its own file; files with errors
  # are kept as reports.
  vg="valgrind --tool=memcheck --error-exitcode=0 --log-file=$dir/vg-%p.log"
  rm -f "$dir"/vg-*.log
  printf '%s' "$tests" > "$dir/tests.R"
  R_LIBS="$lib" R -d "$vg" --vanilla --no-echo -f "$dir/tests.R" || run_status=1
  R_LIBS="$lib" R -d "$vg" --vanilla --no-echo -f tools/fuzz.R --args short --calls="${FUZZ_CALLS:-5000}" \
    --cores=2 --hang=300 --out="$dir/valgrind-fuzz-failures.R" > "$dir/valgrind-fuzz.log" 2>&1 || run_status=1
  tail -n 2 "$dir/valgrind-fuzz.log"
  R_LIBS="$lib" R -d "$vg" --vanilla --no-echo -f tools/fuzz-trial.R --args short --calls="${FUZZ_TRIAL_CALLS:-200}" \
    --cores=2 --batch=20 --memory=0 --hang=600 --out="$dir/valgrind-fuzz-trial-failures" > "$dir/valgrind-fuzz-trial.log" 2>&1 || run_status=1
  tail -n 2 "$dir/valgrind-fuzz-trial.log"
  for f in "$dir"/vg-*.log; do
    [ -e "$f" ] || continue
    if grep -q "ERROR SUMMARY: [1-9]" "$f"; then mv "$f" "$logs/"; else rm -f "$f"; fi
  done
  conclude "$logs" valgrind "$run_status"
fi

printf '%s' "$summary"
exit $status
