// The VS Code extension's problem matcher reads basforge-check's reports:
// every line of the report cases that has a line and column gives back its
// file, line, column, severity and message.
//   node problem_matcher_test.js EXTENSION-PACKAGE REPORT...
const fs = require('fs');

const [packagePath, ...reports] = process.argv.slice(2);
const matcher = JSON.parse(fs.readFileSync(packagePath, 'utf8')).contributes.problemMatchers[0];
const regexp = new RegExp(matcher.pattern.regexp);
let seen = 0, failures = 0;
for (const report of reports) {
    for (const line of fs.readFileSync(report, 'utf8').split('\n')) {
        const placed = /^([^:]+):(\d+):(\d+): (error|warning): (.+)$/.exec(line);
        if (!placed) continue;
        ++seen;
        const m = regexp.exec(line);
        const got = m && [m[matcher.pattern.file], m[matcher.pattern.line], m[matcher.pattern.column],
                          m[matcher.pattern.severity], m[matcher.pattern.message]];
        if (!got || got.join('\n') !== placed.slice(1).join('\n')) {
            console.log(`not read back: ${line}`);
            ++failures;
        }
    }
}
console.log(`${seen - failures} of ${seen} report lines read back`);
process.exit(failures || seen === 0 ? 1 : 0);
