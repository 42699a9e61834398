#!/usr/bin/env bash
# The tool's file layer against the tool built from another tree (the old
# hand-written reader), sox and flac, on a 60 s 48 kHz stereo 24-bit file.
#
#   bench/bench_files.sh NEW_TOOL [OLD_TOOL]
#
# Prints hyperfine's summary of each comparison: the ratios of mean times
# in the same run.
set -euo pipefail
new=$(realpath "$1")
old=${2:+$(realpath "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 48000 -c 2 -b 24 in.wav synth 60 sine 440 sine 660 gain -3
sox in.wav -b 24 in.flac
compare() { hyperfine --warmup 1 --runs "${RUNS:-7}" --style basic "$@" 2>&1 | sed -n '/Summary/,$p'; }

if [ -n "$old" ]; then
  echo "== reading and decoding (meter), new layer against the old reader"
  compare -n new "$new meter in.wav --quiet" -n old "$old meter in.wav --quiet"
  echo "== read, convert to float and write (process, nothing applied)"
  compare -n new "$new process in.wav out.wav --quiet" -n old "$old process in.wav out.wav --quiet"
fi
echo "== convert to 16 bit, against sox"
compare -n tonebits "$new convert in.wav out.wav --type '16 bit' --quiet" -n sox "sox in.wav -b 16 out.wav"
echo "== process --gain -3, against sox"
compare -n tonebits "$new process in.wav out.wav --gain -3 --quiet" -n sox "sox in.wav -b 24 out.wav gain -3"
echo "== FLAC decoding to 24-bit WAVE, against flac -d and sox"
compare -n tonebits "$new convert in.flac out.wav --type '24 bit' --quiet" \
  -n flac "flac -s -d -f -o out.wav in.flac" -n sox "sox in.flac -b 24 out.wav"
