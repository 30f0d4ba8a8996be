// Builds dist/module.js the way Grafana loads a plugin's browser half: one AMD module whose
// dependencies are the packages Grafana shares with plugins at run time, everything else bundled.
// Type-checks first (strict), and does nothing when the module is newer than all of its inputs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const outFile = path.join(here, '..', 'dist', 'module.js');

// The packages Grafana provides to plugins; a plugin must not bundle its own copy.
export const SHARED = [
  'react',
  'react-dom',
  'react/jsx-runtime',
  '@grafana/data',
  '@grafana/ui',
  '@grafana/runtime',
  '@emotion/css',
  '@emotion/react',
  'rxjs',
  'lodash',
  'moment',
  'i18next',
  'react-router',
  'redux',
  'react-redux',
  'd3',
  'slate',
  'prismjs',
  'jquery',
  'angular',
];

function newestInput(dir) {
  let newest = 0;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    newest = Math.max(newest, e.isDirectory() ? newestInput(p) : fs.statSync(p).mtimeMs);
  }
  return newest;
}

function upToDate() {
  if (!fs.existsSync(outFile)) {
    return false;
  }
  const inputs = [path.join(here, 'package-lock.json'), path.join(here, 'build.mjs'), path.join(here, 'tsconfig.json')];
  const newest = Math.max(newestInput(path.join(here, 'src')), ...inputs.map((f) => fs.statSync(f).mtimeMs));
  return fs.statSync(outFile).mtimeMs > newest;
}

// esbuild writes CommonJS with require() calls for the shared packages; the AMD wrapper hands
// it exactly the packages it asked for.
export function amdWrap(cjs, deps) {
  const params = deps.map((_, i) => `__dep${i}`);
  const table = deps.map((d, i) => `${JSON.stringify(d)}: __dep${i}`).join(', ');
  return (
    `define(${JSON.stringify(deps)}, function (${params.join(', ')}) {\n` +
    `var __shared = {${table}};\n` +
    'var require = function (n) { if (n in __shared) return __shared[n]; throw new Error("module not provided: " + n); };\n' +
    'var module = { exports: {} }, exports = module.exports;\n' +
    `${cjs}\n` +
    'return module.exports;\n});\n'
  );
}

async function main() {
  const force = process.argv.includes('--force');
  if (!force && upToDate()) {
    console.log('frontend: dist/module.js is up to date');
    return;
  }
  if (!fs.existsSync(path.join(here, 'node_modules', 'esbuild'))) {
    throw new Error('frontend/node_modules is missing: run scripts/setup first');
  }
  const esbuild = await import('esbuild');
  execFileSync(process.execPath, [path.join(here, 'node_modules', 'typescript', 'bin', 'tsc'), '--noEmit', '-p', here], {
    stdio: 'inherit',
  });
  const result = await esbuild.build({
    entryPoints: [path.join(here, 'src', 'module.ts')],
    bundle: true,
    write: false,
    format: 'cjs',
    platform: 'browser',
    target: 'es2020',
    minify: true,
    legalComments: 'none',
    external: SHARED.flatMap((p) => [p, `${p}/*`]),
    logLevel: 'warning',
  });
  const code = result.outputFiles[0].text;
  // The shared packages the bundle actually asks for at run time.
  const deps = [...new Set([...code.matchAll(/\brequire\("([^"]+)"\)/g)].map((m) => m[1]))].sort();
  const unknown = deps.filter((d) => !SHARED.some((p) => d === p || d.startsWith(`${p}/`)));
  if (unknown.length) {
    throw new Error(`bundle requires modules Grafana does not provide: ${unknown.join(', ')}`);
  }
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, amdWrap(code, deps));
  console.log(`frontend: wrote dist/module.js (${Math.round(fs.statSync(outFile).size / 1024)} KiB; shared: ${deps.join(', ')})`);
}

main().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});
