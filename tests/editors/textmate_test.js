// The TextMate grammar through the tokenizer VS Code uses (vscode-textmate
// with the Oniguruma engine): every case's position must carry its scope.
//   node textmate_test.js GRAMMAR CASES
const fs = require('fs');
const path = require('path');
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

async function main() {
    const [grammarPath, casesPath] = process.argv.slice(2);
    const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
    await oniguruma.loadWASM(wasm.buffer);
    const registry = new textmate.Registry({
        onigLib: Promise.resolve({
            createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
            createOnigString: (s) => new oniguruma.OnigString(s),
        }),
        loadGrammar: async () => textmate.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath),
    });
    const grammar = await registry.loadGrammar('source.basforge');
    const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
    let failures = 0;
    for (const c of cases) {
        const { tokens } = grammar.tokenizeLine(c.text, textmate.INITIAL);
        const token = tokens.find((t) => t.startIndex <= c.column && c.column < t.endIndex);
        const scopes = token ? token.scopes : [];
        const innermost = scopes[scopes.length - 1];
        if (innermost !== c.scope) {
            console.log(`${JSON.stringify(c.text)} at ${c.column} (${c.at}): ${innermost} [${scopes.join(' ')}], expected ${c.scope}`);
            ++failures;
        }
    }
    console.log(`${cases.length - failures} of ${cases.length} cases as expected`);
    process.exit(failures ? 1 : 0);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
