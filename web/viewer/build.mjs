// Bundles the page into one folder the tool serves: node build.mjs OUT [NODE_MODULES]
// NODE_MODULES is where `npm ci` put the packages (default: ./node_modules).
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, 'dist'));
const nodeModules = path.resolve(process.argv[3] ?? path.join(here, 'node_modules'));
const esbuild = createRequire(path.join(nodeModules, 'noop.js'))('esbuild');

mkdirSync(out, { recursive: true });
await esbuild.build({
  entryPoints: { viewer: path.join(here, 'src', 'main.js') },
  bundle: true,
  minify: true,
  format: 'esm',
  target: 'es2020',
  outdir: out,
  nodePaths: [nodeModules],
  logLevel: 'warning',
});
copyFileSync(path.join(here, 'index.html'), path.join(out, 'index.html'));
console.log(`viewer page: ${out}`);
