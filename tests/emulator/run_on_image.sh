#!/bin/sh
# Runs a host build's scenario tests with every zelvik3-sim run on the flash
# image (ZELVIK3_IMAGE), for the target stage of the test command.
#
#   run_on_image.sh TESTS ELF FILTER [full]
#
# Exit 77 (skipped) without the host build, or for a "full" group unless
# ZELVIK3_FULL_IMAGE=1. A filter that selects no test fails: a renamed suite
# must not pass by running nothing.
tests=$1 elf=$2 filter=$3 group=${4:-}
if [ ! -x "$tests" ]; then
  echo "skipped: no host build with $tests (build the host preset first)"
  exit 77
fi
if [ "$group" = full ] && [ "${ZELVIK3_FULL_IMAGE:-0}" != 1 ]; then
  echo "skipped: runs only with ZELVIK3_FULL_IMAGE=1"
  exit 77
fi
count=$("$tests" --gtest_list_tests --gtest_filter="$filter" | grep -c '^  ')
if [ "$count" -eq 0 ]; then
  echo "no scenario test matches $filter"
  exit 1
fi
ZELVIK3_IMAGE=$elf exec "$tests" --gtest_filter="$filter"
