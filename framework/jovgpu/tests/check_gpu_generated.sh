#!/bin/bash
# The committed GL/EGL/GLX tables and dispatch functions are what the
# generator writes from the installed registry files.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
out=$work
python3 "$SOURCE_DIR/framework/jovgpu/tools/gen_dispatch.py" "$out"
src="$SOURCE_DIR/framework/jovgpu/src"
status=0
for f in "$out"/gen_*.cpp; do
  diff -u "$src/$(basename "$f")" "$f" || status=1
done
for f in "$out"/linux/gen_*.cpp; do
  diff -u "$src/linux/$(basename "$f")" "$f" || status=1
done
exit $status
