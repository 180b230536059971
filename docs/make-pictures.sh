#!/usr/bin/env bash
# Makes the README's pictures with the project's own commands: run from the repository's root
# after `make setup` (docs/make-pictures.sh). The example part is meshed by Debian's gmsh.
set -euo pipefail
cd "$(dirname "$0")/.."
korvel=.venv/bin/korvel
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

gmsh -3 docs/part.geo -format msh22 -o "$scratch/part.msh" > /dev/null

# The same torus in the viewer's own look (_pykorvel's fixed headlight) and in the new one.
.venv/bin/python - "$scratch" <<'PY'
import os, sys
import korvel
frames = os.path.join(sys.argv[1], "old")
os.makedirs(os.path.join(frames, "output-frame-2.png"))  # a frame that cannot be written ends the orbit
window = korvel.Window(800, 600, False)
buffer = korvel.TetMeshBuffer()
buffer.bufferCells(*korvel.sample())
window.setData(buffer)
window.highlight(axis=[0.3, -1, 1], radius=3.2, prefixPath=frames)
os.replace(os.path.join(frames, "output-frame-1.png"), "docs/look-old.png")
PY
"$korvel" snapshot -o docs/look-new.png --azimuth 161 --elevation 31
"$korvel" snapshot -o docs/edges.png --view iso --edges
"$korvel" snapshot -o docs/cut.png --view iso --edges --clip "y<0.5"
"$korvel" snapshot "$scratch/part.msh" -o docs/regions.png --view iso --edges --color region --clip "y<0.5"
"$korvel" snapshot "$scratch/part.msh" -o docs/quality-cut.png --view iso --edges --clip "y<0.5" \
    --color quality:scaled_jacobian
"$korvel" info "$scratch/part.msh" --plot docs/quality-histograms.png > /dev/null
"$korvel" snapshot "$scratch/part.msh" -o docs/select-ghost.png --view iso --where "quality:min_dihedral_angle < 18"
"$korvel" snapshot "$scratch/part.msh" -o docs/select-shrink.png --view iso --shrink 0.7 --clip "y<0.5" --color region
worst=$(.venv/bin/python -c "import sys, korvel; from korvel.analysis.summary import worst_cells; \
print(worst_cells(*korvel.read(sys.argv[1]), 1, 'min_dihedral_angle')[0])" "$scratch/part.msh")
"$korvel" snapshot "$scratch/part.msh" -o docs/select-focus.png --view iso --focus "$worst"
"$korvel" record -o "$scratch/frames" --axis 0.3 -1 1 --edges --clip "y>0.45" --color quality:scaled_jacobian \
    > /dev/null 2>&1
cp "$scratch/frames/output-frame-150.png" docs/orbit-frame.png
.venv/bin/python docs/make-results-pictures.py docs
echo "Wrote the pictures in docs/"
