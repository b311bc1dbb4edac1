#!/bin/bash
# ::scene::matrix against numpy on a table of random cases (tolerance 1e-5):
# frustum and ortho are the glFrustum / glOrtho matrices stored column-major
# (tensor row i = column i), translate / scale / rotate multiply on the
# right, quaternion is the unit quaternion's rotation, apply is M v with
# w = 1 for 3-vectors. Then the fixed rows and the wrong-shape messages.
# No display is needed.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
/usr/bin/python3 - "$work" <<'PY'
import numpy as np, sys
rng = np.random.default_rng(70)
lines = ["package require scene", "proc m {args} {puts [::scene::matrix {*}$args]}"]
cases = []
def tcl(a):
    a = np.asarray(a)
    if a.ndim == 1:
        return "{" + " ".join(repr(float(x)) for x in a) + "}"
    return "{" + " ".join(tcl(r) for r in a) + "}"
for _ in range(20):
    l, b, n = rng.uniform(-3, -0.5, 3); r, t = rng.uniform(0.5, 3, 2); n = -n; f = n + rng.uniform(1, 50)
    for mode in ("frustum", "ortho"):
        lines.append(f"m {mode} {l!r} {r!r} {b!r} {t!r} {n!r} {f!r}")
        if mode == "frustum":
            M = np.array([[2*n/(r-l), 0, (r+l)/(r-l), 0], [0, 2*n/(t-b), (t+b)/(t-b), 0],
                          [0, 0, -(f+n)/(f-n), -2*f*n/(f-n)], [0, 0, -1, 0]])
        else:
            M = np.array([[2/(r-l), 0, 0, -(r+l)/(r-l)], [0, 2/(t-b), 0, -(t+b)/(t-b)],
                          [0, 0, -2/(f-n), -(f+n)/(f-n)], [0, 0, 0, 1]])
        cases.append((mode, M.T))
    R = rng.uniform(-2, 2, (4, 4)); v = rng.uniform(-2, 2, 3)
    T = np.eye(4); T[:3, 3] = v
    lines.append(f"m translate {tcl(R.T)} {tcl(v)}"); cases.append(("translate", (R @ T).T))
    S = np.diag([*v, 1.0])
    lines.append(f"m scale {tcl(R.T)} {tcl(v)}"); cases.append(("scale", (R @ S).T))
    axis = rng.uniform(-1, 1, 3); angle = rng.uniform(-720, 720)
    u = axis / np.linalg.norm(axis); a = np.radians(angle); c, s = np.cos(a), np.sin(a)
    K = np.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]])
    Rot = np.eye(4); Rot[:3, :3] = c*np.eye(3) + s*K + (1-c)*np.outer(u, u)
    lines.append(f"m rotate {tcl(R.T)} {angle!r} {tcl(axis)}"); cases.append(("rotate", (R @ Rot).T))
    q = rng.normal(size=4); q /= np.linalg.norm(q); x, y, z, w = q
    Q = np.eye(4); Q[:3, :3] = [[1-2*(y*y+z*z), 2*(x*y-z*w), 2*(x*z+y*w)],
                                [2*(x*y+z*w), 1-2*(x*x+z*z), 2*(y*z-x*w)],
                                [2*(x*z-y*w), 2*(y*z+x*w), 1-2*(x*x+y*y)]]
    lines.append(f"m quaternion {tcl(q)}"); cases.append(("quaternion", Q.T))
    v4 = rng.uniform(-2, 2, 4)
    lines.append(f"m apply {tcl(R.T)} {tcl(v)}"); cases.append(("apply3", (R @ np.append(v, 1))[:3]))
    lines.append(f"m apply {tcl(R.T)} {tcl(v4)}"); cases.append(("apply4", R @ v4))
open(sys.argv[1] + "/random.tcl", "w").write("\n".join(lines) + "\n")
np.save(sys.argv[1] + "/expected.npy", np.array([np.asarray(e, dtype=float).ravel().tolist() + [0.0] * (16 - np.asarray(e).size) for _, e in cases]))
open(sys.argv[1] + "/names.txt", "w").write("\n".join(n for n, _ in cases))
PY
"$TESTSH" "$work/random.tcl" > "$work/random.out" 2>&1 || { cat "$work/random.out"; fail "random script failed"; }
/usr/bin/python3 - "$work" <<'PY' || fail "::scene::matrix differs from numpy"
import numpy as np, sys
w = sys.argv[1]
expected = np.load(w + "/expected.npy"); names = open(w + "/names.txt").read().split("\n")
got = [l.replace("{", " ").replace("}", " ").split() for l in open(w + "/random.out").read().strip().split("\n")]
assert len(got) == len(names), (len(got), len(names))
bad = 0
for name, e, g in zip(names, expected, got):
    g = np.array([float(x) for x in g]); e = e[:g.size]
    if g.size != {"apply3": 3, "apply4": 4}.get(name, 16) or not np.allclose(g, e, rtol=1e-5, atol=1e-5):
        print("differs:", name, g, e); bad += 1
print(len(names), "cases,", bad, "bad"); sys.exit(1 if bad else 0)
PY
# Fixed rows: script, expected output (reason in the comment of each).
cat > "$work/fixed.tcl" <<'TCL'
package require scene
proc r {script} {
    if {[catch {uplevel #0 $script} m]} { puts "error: $m" } else {
        set out {}
        foreach x [string map {\{ { } \} { }} $m] { lappend out [format %.4f $x] }
        puts [string map {-0.0000 0.0000} $out]
    }
}
set I [::scene::matrix identity]
r {::scene::matrix apply [::scene::matrix rotate $I 90] {1 0 0}}
r {::scene::matrix apply [::scene::matrix rotate $I 90 {1 0 0}] {0 1 0}}
r {::scene::matrix apply $I {1 2 3}}
r {::scene::matrix apply $I {1 2 3 4}}
r {::scene::matrix apply $I {1 2}}
r {::scene::matrix apply {1 2 3} {1 2 3}}
r {::scene::matrix translate $I {1 2}}
r {::scene::matrix quaternion {0 0 0}}
r {::scene::matrix identity x}
r {::scene::matrix quaternion}
r {::scene::matrix}
r {::scene::matrix fr 1 2}
r {::scene::matrix rotate $I}
r {::scene::matrix apply $I {a b c}}
r {::scene::matrix nosuch}
r {::scene::matrix i}
TCL
cat > "$work/fixed.expected" <<'TXT'
0.0000 1.0000 0.0000
0.0000 0.0000 1.0000
1.0000 2.0000 3.0000
1.0000 2.0000 3.0000 4.0000
error: expected a vector of 3 or 4 numbers
error: expected a 4x4 matrix
error: expected a vector of 3 numbers
error: expected a vector of 4 numbers
error: wrong # args: should be "::scene::matrix identity"
error: wrong # args: should be "::scene::matrix quaternion"
error: wrong # args: should be "::scene::matrix mode"
error: wrong # args: should be "::scene::matrix frustum left right bottom top near far"
error: wrong # args: should be "::scene::matrix rotate matrix angle ?axis?"
error: expected floating-point number but got "a"
error: bad mode "nosuch": must be identity, quaternion, frustum, ortho, translate, scale, rotate, or apply
1.0000 0.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 0.0000 1.0000
TXT
"$TESTSH" "$work/fixed.tcl" > "$work/fixed.out" 2>&1 || { cat "$work/fixed.out"; fail "fixed script failed"; }
diff -u "$work/fixed.expected" "$work/fixed.out" || fail "fixed rows differ"
