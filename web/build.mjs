// Bundles the page's script with its editor (CodeMirror, from the locked
// node_modules here) into one minified file: the page loads nothing else.
//   node build.mjs OUTPUT.js
import { build } from 'esbuild';

await build({
    entryPoints: [new URL('app.js', import.meta.url).pathname],
    bundle: true,
    minify: true,
    format: 'iife',
    target: 'es2020',
    legalComments: 'none',
    outfile: process.argv[2],
});
