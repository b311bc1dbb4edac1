#!/bin/bash
# libjovgpu.a defines exactly the dispatched names: the GL commands of the
# features GL_VERSION_1_0..4_6 plus the four OES vertex-array commands, the
# 44 EGL 1.5 core functions and the 39 GLX 1.0-1.4 commands; no wgl*.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
lib=$(find "$BUILD_DIR" -name libjovgpu.a -not -path '*/CMakeFiles/*' | head -1)
tmp=$work
nm --defined-only "$lib" | awk '$2 == "T" {print $3}' | sort -u > "$tmp/defined"
python3 - "$tmp" <<'PY'
import sys, xml.etree.ElementTree as E
out = sys.argv[1]
def feature(path, api, prefix):
    r = E.parse(path).getroot(); names = set()
    for f in r.findall('feature'):
        if f.get('api') == api and f.get('name').startswith(prefix):
            names |= {c.get('name') for q in f.findall('require') for c in q.findall('command')}
    return names
gl = feature('/usr/share/khronos-api/gl.xml', 'gl', 'GL_VERSION_')
gl |= {'glBindVertexArrayOES', 'glDeleteVertexArraysOES', 'glGenVertexArraysOES', 'glIsVertexArrayOES'}
glx = feature('/usr/share/khronos-api/glx.xml', 'glx', 'GLX_VERSION_')
assert len(gl) == 1052 and len(glx) == 39
open(out + '/gl', 'w').write('\n'.join(sorted(gl | glx)) + '\n')
PY
sort -o "$tmp/gl" "$tmp/gl"
grep -E '^gl[A-Z]' "$tmp/defined" > "$tmp/gl_defined" || true
diff -u "$tmp/gl" "$tmp/gl_defined"
egl="eglBindAPI eglBindTexImage eglChooseConfig eglClientWaitSync eglCopyBuffers eglCreateContext
eglCreateImage eglCreatePbufferFromClientBuffer eglCreatePbufferSurface eglCreatePixmapSurface
eglCreatePlatformPixmapSurface eglCreatePlatformWindowSurface eglCreateSync eglCreateWindowSurface
eglDestroyContext eglDestroyImage eglDestroySurface eglDestroySync eglGetConfigAttrib eglGetConfigs
eglGetCurrentContext eglGetCurrentDisplay eglGetCurrentSurface eglGetDisplay eglGetError
eglGetPlatformDisplay eglGetProcAddress eglGetSyncAttrib eglInitialize eglMakeCurrent eglQueryAPI
eglQueryContext eglQueryString eglQuerySurface eglReleaseTexImage eglReleaseThread eglSurfaceAttrib
eglSwapBuffers eglSwapInterval eglTerminate eglWaitClient eglWaitGL eglWaitNative eglWaitSync"
echo $egl | tr ' ' '\n' | sort > "$tmp/egl"
grep -E '^egl' "$tmp/defined" > "$tmp/egl_defined" || true
diff -u "$tmp/egl" "$tmp/egl_defined"
if grep -q '^wgl' "$tmp/defined"; then echo "wgl symbols present"; exit 1; fi
echo "gl: $(wc -l < "$tmp/gl_defined") egl: $(wc -l < "$tmp/egl_defined")"
