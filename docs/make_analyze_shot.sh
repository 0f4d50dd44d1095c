#!/usr/bin/env bash
# Remakes docs/analyze-report.png, the README's picture of an analyze report:
# the test film whose HDR10+ understates some frames, analysed by the built
# tool, its report.html photographed by headless Chromium (Debian's
# `chromium`, needed only here).
#   docs/make_analyze_shot.sh [path/to/tonemill]
set -euo pipefail
cd "$(dirname "$0")/.."
tonemill=${1:-build/tools/tonemill}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tonemill" analyze tests/data/audit/understated-hevc.hevc --out "$work/analysis" --no-progress >/dev/null
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1200,1020 \
  --screenshot="$work/shot.png" "file://$work/analysis/report.html" 2>/dev/null
mv "$work/shot.png" docs/analyze-report.png
echo "wrote docs/analyze-report.png"
