#!/usr/bin/env bash
# Remakes docs/analyze-report.png, the README's picture of an analyze report:
# a film of the real pictures graded for a 4000 cd/m2 display that carries
# the HDR10+ generated for its 1000 cd/m2 grade (metadata from another
# master), analysed by the built tool, its report.html photographed.
#   docs/make_analyze_shot.sh [path/to/tonemill]
. "$(dirname "$0")/real_film.sh"
cd "$work"  # the report names the film as it was given
real_film 640x360 1000 grade-1000.mkv
real_film 640x360 4000 grade-4000-carrying-1000.mkv grade-1000.mkv.measured.json
"$tonemill" analyze grade-4000-carrying-1000.mkv --out analysis --no-progress >/dev/null
shoot "$work/analysis/report.html" "$out/analyze-report.png" 1200 1020
echo "wrote docs/analyze-report.png"
