#!/bin/sh
# The benchmark report (markdown tables); the work is scripts/bench_report.py's.
#   scripts/bench-report.sh [--quick] [SCENE...]    (--help for more)
exec python3 "$(dirname "$0")/bench_report.py" "$@"
