// Runs TensorFlow Lite models through LiteRT.js (WebAssembly, CPU), a
// black-box oracle for the interpreter's tests and benchmark. The package
// is loaded from the npm cache given in LITERT_DIR with a small shim: its
// wasm loader expects a worker-like global scope (self, importScripts)
// and CommonJS names (require, __dirname) pointing at its wasm folder.
//
// Usage: node litert_oracle.mjs MANIFEST OUTDIR [REPEATS]
//   each manifest line: "<name> <kind> <input files...>", the model being
//   <dir of MANIFEST>/<name>.tflite (or an absolute path as name); writes
//   OUTDIR/<name>.out<i>.bin per output and prints "<name> ok" or
//   "<name> error <message>"; with REPEATS, also "<name> ms <per run>".
import vm from 'node:vm';
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';

const root = process.env.LITERT_DIR;
const wasmDir = path.join(root, 'node_modules/@litertjs/core/wasm/');
globalThis.self = globalThis;
globalThis.require = createRequire(wasmDir + 'loader.js');
globalThis.__dirname = wasmDir;
globalThis.importScripts = (...urls) => {
  for (const u of urls) {
    const p = path.isAbsolute(u) ? u : path.join(wasmDir, u);
    vm.runInThisContext(fs.readFileSync(p, 'utf8'), {filename: p});
  }
};
// The runtime prints its set-up lines on the console; keep stdout for results.
const say = console.log.bind(console);
console.log = console.info = console.warn = console.debug = () => {};

const core = await import(path.join(root, 'node_modules/@litertjs/core/dist/index.js'));
await core.loadLiteRt(wasmDir);

const [manifest, outDir, repeatsArg] = process.argv.slice(2);
const repeats = Number(repeatsArg || 0);
const base = path.dirname(manifest);
const arrays = {float32: Float32Array, uint8: Uint8Array, int32: Int32Array, int8: Int8Array};
fs.mkdirSync(outDir, {recursive: true});

for (const line of fs.readFileSync(manifest, 'utf8').split('\n')) {
  const parts = line.trim().split(/\s+/);
  if (!parts[0]) continue;
  const [name, , ...files] = parts;
  const modelPath = path.isAbsolute(name) ? name : path.join(base, name + '.tflite');
  const tag = path.basename(name, '.tflite');
  try {
    const model = await core.loadAndCompile(new Uint8Array(fs.readFileSync(modelPath)), {accelerator: 'wasm'});
    const inputs = model.getInputDetails().map((d, i) => {
      const buf = fs.readFileSync(files[i]);
      const A = arrays[d.dtype];
      return new core.Tensor(new A(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length)),
                             Array.from(d.shape));
    });
    const outs = await model.run(inputs);
    outs.forEach((t, i) => {
      const a = t.toTypedArray();
      fs.writeFileSync(path.join(outDir, `${tag}.out${i}.bin`), Buffer.from(a.buffer, a.byteOffset, a.byteLength));
    });
    say(`${tag} ok`);
    if (repeats > 0) {
      const t0 = performance.now();
      for (let r = 0; r < repeats; r++) await model.run(inputs);
      say(`${tag} ms ${((performance.now() - t0) / repeats).toFixed(3)}`);
    }
  } catch (e) {
    say(`${tag} error ${String(e && e.message || e).split('\n')[0]}`);
  }
}
