#!/bin/bash
# The vector kit's GL renderer on every GL and GL ES branch that llvmpipe
# reaches through Mesa's version overrides: desktop 4.5, 3.3, 3.1, 3.0 and
# 2.1, GL ES 2.0 and 3.2. For each, the GL test program runs whole (the
# cairo comparisons included) with the stages Mesa links captured; the
# captured vector shaders must start with the header of that version and
# every stage must pass glslangValidator.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
program="$BUILD_DIR/framework/scene/scene_test_scene_vggl"
[ -x "$program" ] || fail "no $program"
command -v glslangValidator > /dev/null || fail "glslangValidator missing (glslang-tools)"

# api version override-variable expected-first-line expected-define
rows=(
    "gl 4.5 MESA_GL_VERSION_OVERRIDE|#version 150 core|NANOVG_GL3"
    "gl 3.3 MESA_GL_VERSION_OVERRIDE|#version 150 core|NANOVG_GL3"
    "gl 3.1 MESA_GL_VERSION_OVERRIDE|#version 140|NANOVG_GL3"
    "gl 3.0 MESA_GL_VERSION_OVERRIDE|#version 130|NANOVG_GL3"
    "gl 2.1 MESA_GL_VERSION_OVERRIDE|#define NANOVG_GL2 1|NANOVG_GL2"
    "gles 2.0 MESA_GLES_VERSION_OVERRIDE|#version 100|NANOVG_GL2"
    "gles 3.2 MESA_GLES_VERSION_OVERRIDE|#version 300 es|NANOVG_GL3"
)
for row in "${rows[@]}"; do
    IFS='|' read -r spec first define <<< "$row"
    read -r api version variable <<< "$spec"
    dir="$work/$api$version"
    mkdir -p "$dir"
    out=$(env "$variable=$version" MESA_SHADER_CAPTURE_PATH="$dir" VGTEST_API="$api" VGTEST_VERSION="$version" \
          timeout 300 "$program" 2>&1) || { echo "$out"; fail "$api $version: the GL tests failed"; }
    grep -q "SKIPPED.*DrawingsMatchCairo" <<< "$out" && fail "$api $version: no context"
    echo "$out" | grep "mean difference" | sed "s/^/$api $version: /"
    found=0
    for test in "$dir"/*.shader_test; do
        [ -e "$test" ] || continue
        grep -q NANOVG_GL "$test" || continue  # another program of the tests
        [ "$found" -gt 0 ] || found=1
        # split the stages out of shader_runner's format
        /usr/bin/python3 - "$test" "$dir" <<'PY' || fail "$api $version: cannot split $test"
import os, re, sys
text = open(sys.argv[1]).read()
base = os.path.join(sys.argv[2], os.path.basename(sys.argv[1]).split(".")[0])
for stage, ext in (("vertex shader", "vert"), ("fragment shader", "frag")):
    m = re.search(r"^\[" + stage + r"\]\n(.*?)(?=^\[|\Z)", text, re.S | re.M)
    if not m:
        sys.exit(1)
    open(base + "." + ext, "w").write(m.group(1))
PY
        for stage in "${test%.shader_test}".vert "${test%.shader_test}".frag; do
            head -1 "$stage" | grep -qxF "$first" || fail "$api $version: $(basename "$stage") starts with '$(head -1 "$stage")', want '$first'"
            grep -q "^#define $define 1" "$stage" || fail "$api $version: $(basename "$stage") lacks $define"
            result=$(glslangValidator "$stage" 2>&1) || { echo "$result"; fail "$api $version: glslangValidator rejects $(basename "$stage")"; }
        done
        found=$((found + 1))
    done
    [ "$found" -gt 0 ] || fail "$api $version: no vector shader captured"
    echo "$api $version: $((found - 1)) linked programs, header '$first', every stage passes glslangValidator"
done
echo OK
