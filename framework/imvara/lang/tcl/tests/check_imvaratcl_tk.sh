#!/bin/bash
# The package with Tk: photo formats, photos as images, photo-backed images
# and the "imvara" image type, in the engine's test shell on a private Xvfb
# display (xvfb-run picks a free one and stops it afterwards).
set -euo pipefail
exec xvfb-run -a -s "-screen 0 320x240x24 -nolisten tcp" \
    "$BUILD_DIR/vorn/vorn-testsh" "$SOURCE_DIR/framework/imvara/lang/tcl/tests/scripts/tk.tcl"
