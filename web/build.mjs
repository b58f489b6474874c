// Bundles the page's script with its editor (CodeMirror, from the locked
// node_modules here) into one minified file: the page loads nothing else.
// With --test-hooks the page also offers its tests a way in (window.
// basforgePage, window.basforgeTiming); the shipped page has none.
//   node build.mjs OUTPUT.js [--test-hooks]
import { build } from 'esbuild';

await build({
    define: { TEST_HOOKS: process.argv.includes('--test-hooks') ? 'true' : 'false' },
    entryPoints: [new URL('app.js', import.meta.url).pathname],
    bundle: true,
    minify: true,
    format: 'iife',
    target: 'es2020',
    legalComments: 'none',
    outfile: process.argv[2],
});
