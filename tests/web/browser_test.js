// The web page in headless Chromium, driven as a user drives it, against
// the commands: what it downloads must be byte for byte what basforge,
// basforge-patch and basforge-tape write, what it lists what basforge-list
// prints, what it marks what basforge-check reports, what its ZX81 shows
// what basforge-run shows, and its colours the editor kit's cases.
//   node browser_test.js PAGE_DIR BIN_DIR IMAGE.p EXAMPLES_DIR OUT_DIR ROM CASES.json
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const puppeteer = require('puppeteer-core');

const [pageDir, binDir, realImage, examplesDir, outDir, findRom, casesPath] = process.argv.slice(2);
const foundRom = spawnSync(findRom, { encoding: 'utf8' });
const romPath = foundRom.stdout.trim();
const tool = (name) => path.resolve(binDir, name, name);
let failures = 0;
function check(ok, what) {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) ++failures;
}

// What the command writes for this input and these options.
function command(name, args, input) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'basforge-web-'));
    if (input !== undefined) fs.writeFileSync(path.join(dir, 'in.bas'), input);
    const run = spawnSync(tool(name), args, { cwd: dir });
    return { dir, out: run.stdout.toString(), err: run.stderr.toString(), status: run.status };
}

async function main() {
    fs.mkdirSync(outDir, { recursive: true });
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'basforge-downloads-'));
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu'],
    });
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 1300 });
    const requests = [];
    const errors = [];
    page.on('request', (r) => requests.push(r.url()));
    page.on('pageerror', (e) => errors.push(e.message));
    const cdp = await page.createCDPSession();
    // Downloads saved under their id, each reported once complete.
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
    let downloadDone = null;
    let suggested = '';
    cdp.on('Browser.downloadWillBegin', (e) => { suggested = e.suggestedFilename; });
    cdp.on('Browser.downloadProgress', (e) => {
        if (e.state !== 'inProgress' && downloadDone) downloadDone(e);
    });
    await page.goto('file://' + path.resolve(pageDir, 'index.html'));
    await page.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });

    // Clicks a button and returns the file it downloads (empty when none
    // comes within five seconds) and the name it suggests.
    async function downloaded(button) {
        const done = new Promise((resolve) => {
            downloadDone = resolve;
            setTimeout(() => resolve(null), 5000);
        });
        suggested = '';
        await page.click(button);
        const e = await done;
        downloadDone = null;
        return e && e.state === 'completed' ? fs.readFileSync(path.join(downloads, e.guid)) : Buffer.alloc(0);
    }
    const text = () => page.evaluate(() => window.basforgePage.editor.state.doc.toString());
    const setText = (t) => page.evaluate((v) => window.basforgePage.setText(v), t);
    const problems = () => page.$$eval('#messages li', (items) => items.map((i) => i.textContent));
    // The black pixels of a canvas.
    const ink = (canvas) => page.$eval(canvas, (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let black = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === 0) ++black;
        return black;
    });
    const cursorLine = () => page.evaluate(() => {
        const s = window.basforgePage.editor.state;
        return s.doc.lineAt(s.selection.main.head).number;
    });
    async function selectAllAndType(t) {
        await page.click('.cm-content');
        await page.keyboard.down('Control');
        await page.keyboard.press('a');
        await page.keyboard.up('Control');
        await page.keyboard.press('Backspace');
        await page.keyboard.type(t);
    }

    // ------------------------------------------------------------ writing
    // A program typed into the editor: coloured, and its .P is basforge's.
    const program = '10 REM TYPED IN THE PAGE\n20 FOR I=1 TO 10\n30 PRINT AT I,I;"%H%I \\:: ";I*1.5\n40 NEXT I\n';
    await selectAllAndType(program);
    check(await text() === program, 'a program typed in the editor');
    const coloured = await page.$$eval('.cm-content span', (s) => s.map((x) => [x.className, x.textContent]));
    check(coloured.some(([c, t]) => c.includes('bf-statement') && t === 'FOR') &&
          coloured.some(([c, t]) => c.includes('bf-string') && t.includes('%H') === false && t.includes('"')) &&
          coloured.some(([c, t]) => c.includes('bf-lineNumber') && t === '20'), 'and coloured as ZX81 BASIC');
    await page.$eval('#name', (t) => { t.value = ''; });
    await page.type('#name', 'typed');
    const typedP = await downloaded('#save-p');
    const cli = command('basforge', ['-o', 'out.p', 'in.bas'], program);
    check(typedP.equals(fs.readFileSync(path.join(cli.dir, 'out.p'))), 'a typed program downloads as basforge writes it');
    check(suggested === 'typed.p', `under the name the user gave it: ${suggested}`);

    // The colours: every case of the editor kit, as the editor colours it.
    const kindOf = {
        'constant.numeric.line-number.basforge': 'lineNumber', 'keyword.control.basforge': 'statement',
        'keyword.control.rem.basforge': 'rem', 'comment.line.rem.basforge': 'remText',
        'comment.line.number-sign.basforge': 'comment', 'meta.preprocessor.directive.basforge': 'directive',
        'string.quoted.double.basforge': 'string', 'support.function.basforge': 'function',
        'keyword.operator.basforge': 'operator', 'variable.other.basforge': 'name', 'constant.numeric.basforge': 'number',
        'entity.name.label.basforge': 'labelDefinition', 'variable.other.label.basforge': 'label',
        'constant.character.escape.basforge': 'escape', 'constant.character.inverse.basforge': 'inverse',
    };
    const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
    let wrong = [];
    for (const c of cases) {
        const spans = await page.evaluate((line) => window.basforgePage.kinds(line), c.text);
        const at = spans.find(([from, to]) => from <= c.column && c.column < to);
        const got = at ? at[2] : 'none';
        if (got !== kindOf[c.scope]) wrong.push(`${JSON.stringify(c.text)} at ${c.column}: ${got}, not ${kindOf[c.scope]}`);
    }
    check(wrong.length === 0, `the editor colours all ${cases.length} cases of the editor kit as it does ${wrong.join('; ')}`);

    // The tapes: basforge-tape's, of the same image and name.
    for (const [button, ext] of [['#save-wav', 'wav'], ['#save-p81', 'p81'], ['#save-tzx', 'tzx']]) {
        const tape = await downloaded(button);
        execFileSync(tool('basforge-tape'), ['-n', 'TYPED', '-o', `t.${ext}`, 'out.p'], { cwd: cli.dir });
        fs.copyFileSync(path.join(cli.dir, `t.${ext}`), path.join(downloads, `typed.${ext}`));
        check(tape.equals(fs.readFileSync(path.join(cli.dir, `t.${ext}`))), `the .${ext} is basforge-tape's`);
    }
    fs.copyFileSync(path.join(cli.dir, 'out.p'), path.join(downloads, 'typed.p'));

    // Auto-run and a collapsed display: basforge-patch's; the status gives
    // the size of what downloads.
    await page.type('#autorun', '20');
    await page.click('#collapse');
    const patchedP = await downloaded('#save-p');
    execFileSync(tool('basforge-patch'), ['--collapse', '--autorun', '20', '-o', 'patched.p', 'out.p'], { cwd: cli.dir });
    check(patchedP.equals(fs.readFileSync(path.join(cli.dir, 'patched.p'))), 'auto-run and collapse are basforge-patch\'s');
    await page.click('.cm-content');
    const status = await page.$eval('#status', (s) => s.textContent);
    check(status.startsWith(`${patchedP.length} bytes to download`), `the status gives the download's size: ${status}`);
    // A line the program does not have: said where the user looks, nothing downloads.
    await page.$eval('#autorun', (t) => { t.value = ''; });
    await page.type('#autorun', '500');
    const none = await downloaded('#save-p');
    const said = await page.$eval('#save-status', (s) => s.textContent);
    check(none.length === 0 && said === 'Auto-run: no line is numbered 500 or above', `a bad auto-run line is said beside the buttons: ${said}`);
    await page.$eval('#autorun', (t) => { t.value = ''; t.dispatchEvent(new Event('input')); });
    await page.$eval('#name', (t) => { t.value = 'my~game'; });
    const badName = await downloaded('#save-p81');
    const nameSaid = await page.$eval('#save-status', (s) => s.textContent);
    check(badName.length === 0 && nameSaid === "Tape name: the tape name holds `~', which the ZX81 has no character for",
          `a tape name the ZX81 cannot hold is said: ${nameSaid}`);
    await page.$eval('#name', (t) => { t.value = 'typed'; });
    await page.$eval('#autorun', (t) => { t.value = ''; t.dispatchEvent(new Event('input')); });
    await page.click('#collapse');

    // A problem is marked in the text with basforge-check's words, and a
    // click on it goes there.
    await setText('10 PRINT "FINE"\n20 PRINT ~\n30 GOTO 100\n');
    const listed = await problems();
    const checked = command('basforge-check', ['in.bas'], '10 PRINT "FINE"\n20 PRINT ~\n30 GOTO 100\n').out;
    check(listed[0] === 'line 2, column 10: error: Non-mappable character in input', `the error at its line: ${listed[0]}`);
    check(checked.includes('in.bas:2:10: error: Non-mappable character in input') &&
          listed.some((m) => m.startsWith('line 3, column 4: warning: GOTO 100')), 'the warning too, as basforge-check says them');
    const marked = await page.$$eval('.cm-lintRange-error', (m) => m.map((x) => x.textContent));
    check(marked.length === 1 && marked[0] === '~', `the error marked in the text: ${marked}`);
    await page.click('#messages li');
    check(await cursorLine() === 2, 'a click on the error goes to line 2');
    check(await page.$eval('#save-p', (b) => b.disabled) && await page.$eval('#run', (b) => b.disabled), 'no download or run without an image');
    // Typing a mistake marks it at once.
    await page.keyboard.down('Control');
    await page.keyboard.press('End');
    await page.keyboard.up('Control');
    await page.keyboard.type('40 PRNT 1');
    await page.waitForFunction(() => document.querySelectorAll('#messages li').length === 3);
    // Every problem, in basforge-check's words at its places.
    const typedProblems = await problems();
    const expected = command('basforge-check', ['in.bas'], await text()).out.trim().split('\n')
        .map((l) => l.replace(/^in\.bas:(\d+):(\d+): /, 'line $1, column $2: '));
    check(JSON.stringify(typedProblems) === JSON.stringify(expected) && expected.some((m) => m.includes('PRNT')),
          `a mistake typed is marked as it is typed, as basforge-check reports it: ${typedProblems}`);
    await page.screenshot({ path: path.join(outDir, 'editor-problems.png') });

    // Labels mode, with its start and step; a start that is no number is the page's to say.
    const labelled = '@top: PRINT "AGAIN"\n GOTO @top\n';
    await setText(labelled);
    await page.click('#labels');
    await page.$eval('#start', (t) => { t.value = ''; });
    await page.type('#start', '100');
    const labelsP = await downloaded('#save-p');
    const labelsCli = command('basforge', ['-l', '-s', '100', '-o', 'out.p', 'in.bas'], labelled);
    check(labelsP.equals(fs.readFileSync(path.join(labelsCli.dir, 'out.p'))), 'labels mode as basforge -l -s 100');
    for (const bad of ['abc', '10.5']) {
        await page.$eval('#start', (t) => { t.value = ''; });
        await page.type('#start', bad);
        const said = await problems();
        check(said.length === 1 && said[0] === `error: The first line number must be a whole number from 0 to 9999, not "${bad}"` &&
              await page.$eval('#start', (t) => t.getAttribute('aria-invalid')) === 'true', `a start of "${bad}" is refused: ${said}`);
    }
    await page.$eval('#start', (t) => { t.value = ''; });
    await page.type('#start', '9990');
    await page.$eval('#step', (t) => { t.value = ''; });
    await page.type('#step', '10');
    const cliRefused = command('basforge', ['-l', '-s', '9990', '-i', '10', 'in.bas'], labelled).err.trim();
    const refused = await problems();
    check(refused.length === 1 && refused[0] === `error: ${cliRefused.replace("try using `-s 1 -i 1'", 'try labels from 1, step 1')}`,
          `line numbers past 9999 as basforge refuses them, in the page's words: ${refused}`);
    check(await page.$eval('#save-p', (b) => b.disabled), 'and no download');
    await page.$eval('#start', (t) => { t.value = '10'; });
    await page.$eval('#step', (t) => { t.value = '2'; t.dispatchEvent(new Event('input')); });
    await page.click('#numbers');
    // A program that fits 1K only with its display collapsed: the checker's
    // note, with the page's control named in place of the command.
    await setText('10 REM ' + 'X'.repeat(400) + '\n');
    const noted = await problems();
    check(noted.some((m) => m.includes('with its display collapsed (tick "collapsed display") it fits 1K')),
          `a program that fits 1K collapsed says so in the page's words: ${noted}`);

    // UTF-8 input: the pound sign and block graphics as basforge -u reads
    // them; the palette inserts them; the greys are drawn.
    const utf8 = '10 PRINT "\u00a35 \u259e\u2592"\n';
    await setText(utf8);
    await page.click('#utf8');
    const utf8P = await downloaded('#save-p');
    const utf8Cli = command('basforge', ['-u', '-o', 'out.p', 'in.bas'], utf8);
    check(utf8Cli.status === 0 && utf8P.equals(fs.readFileSync(path.join(utf8Cli.dir, 'out.p'))), 'UTF-8 input as basforge -u');
    await page.click('.cm-content');
    await page.keyboard.press('End');
    await page.keyboard.type('\n20 PRINT "');
    await page.click('#palette button[data-code="9"]');
    await page.click('#palette button[data-code="133"]');
    await page.keyboard.type('"');
    check((await text()).endsWith('20 PRINT "\u{1FB8F}\u2590"'), 'the palette inserts a grey and an inverse graphic in UTF-8');
    check(await page.$$eval('.bf-grey', (g) => g.length) === 1, 'and the grey is drawn, not left to a font');
    await page.click('#utf8');
    await page.click('.cm-content');
    await page.keyboard.press('End');
    await page.keyboard.type('\n30 PRINT "');
    await page.click('#palette button[data-code="9"]');
    await page.click('#palette button[data-code="134"]');
    await page.keyboard.type('"');
    const escaped = await downloaded('#save-p');
    check(escaped.includes(Buffer.from([0xF5, 0x0B, 0x09, 0x86, 0x0B, 0x76])),
          `and as escapes without UTF-8, which convert to the same codes: ${(await text()).split('\n').pop()}`);

    // ------------------------------------------------------------ keeping work
    // The text survives a reload; an example replaces it only when asked,
    // and undo brings it back.
    const mine = '10 REM MINE\n20 PRINT "KEEP ME"\n';
    await setText(mine);
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });
    check(await text() === mine, 'the text survives a reload');
    const names = await page.$$eval('#example option', (o) => o.filter((x) => x.value).map((x) => [x.value, x.textContent]));
    const guess = names.find((n) => n[1] === 'guess')[0];
    const nameBefore = await page.$eval('#name', (n) => n.value);
    await page.select('#example', guess);
    check(await page.$eval('#ask', (d) => d.open), 'choosing an example asks before replacing the text');
    await page.click('#ask-no');
    await page.waitForFunction(() => !document.getElementById('ask').open);
    check(await text() === mine, 'and keeps it when told to');
    check(await page.$eval('#example', (s) => s.value) === '', 'the example list goes back to offering');
    await page.select('#example', guess);
    await page.click('#ask-yes');
    await page.waitForFunction(() => !document.getElementById('ask').open);
    check(await text() === fs.readFileSync(path.join(examplesDir, 'guess.bas'), 'utf8'), 'and replaces it when told to');
    check(await page.$eval('#name', (n) => n.value) === 'guess', 'the name becomes the example\'s');
    await page.click('.cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    check(await text() === mine, 'undo brings the text back');
    check(await page.$eval('#name', (n) => n.value) === nameBefore, 'and the name it had');
    // A labels-mode example: undo and redo carry its mode with its text.
    const dice = names.find((n) => n[1] === 'dice')[0];
    await page.select('#example', dice);
    await page.click('#ask-yes');
    await page.waitForFunction(() => !document.getElementById('ask').open);
    const mode = () => page.evaluate(() => [document.getElementById('labels').checked, document.getElementById('name').value]);
    check(JSON.stringify(await mode()) === '[true,"dice"]', `a labels-mode example sets labels mode: ${await mode()}`);
    await page.click('.cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    check(await text() === mine && JSON.stringify(await mode()) === JSON.stringify([false, nameBefore]) && (await problems()).length === 0,
          `undo brings back the text with its mode and name, and no problems: ${await mode()}`);
    await page.keyboard.down('Control');
    await page.keyboard.press('y');
    await page.keyboard.up('Control');
    check(JSON.stringify(await mode()) === '[true,"dice"]' && (await problems()).filter((m) => !/^note/.test(m)).length === 0,
          `redo the example's: ${await mode()} ${await problems()}`);

    // Every shipped example converts to its image.
    const shipped = fs.readdirSync(examplesDir).filter((f) => f.endsWith('.bas')).map((f) => f.slice(0, -4)).sort();
    check(JSON.stringify(names.map((n) => n[1])) === JSON.stringify(shipped), `the examples offered: ${names.map((n) => n[1])}`);
    for (const [value, name] of names) {
        await page.select('#example', value);
        if (await page.$eval('#ask', (d) => d.open)) {
            await page.click('#ask-yes');
            await page.waitForFunction(() => !document.getElementById('ask').open);
        }
        const p = await downloaded('#save-p');
        check(p.equals(fs.readFileSync(path.join(examplesDir, `${name}.p`))), `example ${name} downloads as examples/${name}.p`);
    }

    // ------------------------------------------------------------ opening files
    // A real image: basforge-list's listing and warnings, and its screen.
    const input = await page.$('#open');
    const opened = async (file) => {
        await input.uploadFile(file);
        await page.waitForSelector('body[data-busy="no"]');
        await page.waitForFunction(() => !document.getElementById('look').hidden);
    };
    await opened(realImage);
    const listing = await page.$eval('#listing', (p) => p.textContent);
    const cliListing = spawnSync(tool('basforge-list'), [realImage]);
    check(listing === cliListing.stdout.toString(), 'an opened image lists as basforge-list lists it');
    check((await page.$eval('#list-warnings', (p) => p.textContent)).startsWith(cliListing.stderr.toString()), 'with basforge-list\'s warnings');
    const inked = await ink('#display');
    check(inked === 0, 'a display file that holds nothing draws nothing');
    await opened(path.join(examplesDir, 'listed', 'squares.p'));
    const squaresInk = await ink('#display');
    check(squaresInk > 0, `the screen a ZX81 saved with its program is drawn (${squaresInk} black pixels)`);
    await opened(realImage);
    await page.click('#list-extended');
    await page.waitForSelector('body[data-busy="no"]');
    check(await page.$eval('#listing', (p) => p.textContent) === spawnSync(tool('basforge-list'), ['-e', realImage]).stdout.toString(),
          'and in the extended form');
    await page.click('#list-extended');
    // Tapes basforge-tape wrote: the same program as the image.
    for (const ext of ['p81', 'tzx']) {
        await opened(path.join(downloads, `typed.${ext}`));
        const tapeListing = await page.$eval('#listing', (p) => p.textContent);
        check(tapeListing === spawnSync(tool('basforge-list'), [path.join(downloads, 'typed.p')]).stdout.toString() &&
              await page.$eval('#open-status', (s) => s.textContent) === '', `a .${ext} from basforge-tape opens with its listing`);
    }
    // A recording of the tape, as basforge-tape wrote it: the program read
    // back, with basforge-tape --read's report.
    const wavDir = fs.mkdtempSync(path.join(os.tmpdir(), 'basforge-wav-'));
    spawnSync(tool('basforge-tape'), ['-n', 'TYPED', '-o', path.join(wavDir, 'typed.wav'), path.join(downloads, 'typed.p')]);
    await opened(path.join(wavDir, 'typed.wav'));
    const readBack = spawnSync(tool('basforge-tape'), ['--read', 'typed.wav'], { cwd: wavDir });
    const report = await page.$eval('#tape-report', (p) => p.textContent);
    check(report === readBack.stdout.toString().replace(/^typed\.wav: /, '').replace(/ -> typed\.p\n$/, '\n') &&
          await page.$eval('#listing', (p) => p.textContent) ===
          spawnSync(tool('basforge-list'), [path.join(wavDir, 'typed.p')]).stdout.toString(),
          `a .wav recording opens with the program read back and basforge-tape --read's report: ${report}`);
    // A file that is none of these, and a tape cut short.
    const other = path.join(downloads, 'notes.txt');
    fs.writeFileSync(other, 'hello');
    await opened(other);
    check(await page.$eval('#open-status', (s) => s.textContent) === 'notes.txt: this page opens .P images, .p81 or .tzx tapes and .wav recordings of tapes, and this file is none of them.',
          'a file of another kind is said to be one');
    const cut = path.join(downloads, 'cut.tzx');
    fs.writeFileSync(cut, fs.readFileSync(path.join(downloads, 'typed.tzx')).subarray(0, 60));
    await opened(cut);
    const cutSaid = await page.$eval('#open-status', (s) => s.textContent);
    check(cutSaid === 'cut.tzx: this .tzx file holds no ZX81 program: it holds no ZX81 data block, or one that is cut short.', `a cut tape says so: ${cutSaid}`);
    // The open button is reached with the keyboard.
    await page.focus('#example');
    await page.keyboard.press('Tab');
    check(await page.evaluate(() => document.activeElement.id) === 'open-button', 'the open button is reached with Tab');

    // ------------------------------------------------------------ the LIST preview
    await setText(fs.readFileSync(path.join(examplesDir, 'graphics.bas'), 'utf8'));
    await page.click('#tab-list');
    const previewInk = await ink('#screen');
    check(previewInk > 0, `the LIST preview draws the program (${previewInk} black pixels)`);
    await page.screenshot({ path: path.join(outDir, 'preview.png') });

    // ------------------------------------------------------------ speed and size
    // A keystroke in a full 32 KB program: new colours, problems and
    // preview, against one in a program a sixteenth as long.
    const statements = [' PRINT AT 10,5;"SCORE ";S*2+1;TAB 20;CHR$ (65+I)', ' REM THE MAIN LOOP STARTS HERE',
                        ' IF INKEY$="5" AND X>0 THEN LET X=X-1.5E-3', ' PRINT "%P%O%I%N%T \\::";'];
    let lines = 1000, big, bigCli;
    do {
        big = '';
        for (let n = 1; n <= lines; ++n) big += `${n}${statements[n % statements.length]}\n`;
        bigCli = command('basforge', ['-o', 'out.p', 'in.bas'], big);
        lines -= 10;
    } while (bigCli.status !== 0);
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    // Sixteen keystrokes in the text: the change, the page's work on it and
    // the browser's layout of the new text, marks and preview; medians.
    const keystrokes = async (text) => {
        await setText(text);
        const times = await page.evaluate(async () => {
            const view = window.basforgePage.editor;
            const out = [];
            for (let i = 0; i < 16; ++i) {
                const started = performance.now();
                view.dispatch(i % 2 ? { changes: { from: 40, to: 41 } } : { changes: { from: 40, insert: 'X' } });
                document.body.getBoundingClientRect();
                out.push([performance.now() - started, window.basforgeTiming.ms]);
                await new Promise((r) => requestAnimationFrame(() => r()));
            }
            return out;
        });
        return { keystroke: median(times.map((t) => t[0])), work: median(times.map((t) => t[1])), count: times.length,
                 bytes: await page.evaluate(() => window.basforgeTiming.bytes) };
    };
    const small = await keystrokes(big.split('\n').slice(0, Math.ceil(lines / 16)).join('\n') + '\n');
    const { keystroke, work, count, bytes } = await keystrokes(big);
    console.log(`a keystroke in ${bytes} bytes of program: ${keystroke.toFixed(2)} ms to the new text laid out, ` +
                `${work.toFixed(2)} ms of it converting, checking, marking and listing (medians of ${count}; ` +
                `${small.keystroke.toFixed(2)} ms in ${small.bytes} bytes)`);
    // The work grows with the program, no faster: sixteen times the text at
    // most 64 times the time (the absolute figures are printed above).
    check(keystroke <= 64 * Math.max(small.keystroke, 0.5), 'a keystroke in a full program costs as its length does');
    const bigP = await downloaded('#save-p');
    check(bigP.equals(fs.readFileSync(path.join(bigCli.dir, 'out.p'))), 'and the full program downloads as basforge writes it');

    // A text past the page's bound (once, one past the module's stack) is
    // refused in the page's words, and the page goes on with the next.
    await setText('10 REM ' + 'X'.repeat(4.5 * 1024 * 1024) + '\n');
    const tooLong = await page.$eval('#status', (e) => e.textContent);
    check(tooLong.includes('the page takes at most'), `a text past the bound is refused in the page's words: ${tooLong.slice(0, 100)}`);
    await setText('10 PRINT 1\n');
    check(!(await page.$eval('#save-p', (e) => e.disabled)), 'and the text after it converts');

    const size = fs.readdirSync(pageDir).reduce((sum, f) => sum + fs.statSync(path.join(pageDir, f)).size, 0);
    console.log(`the page with its module and editor: ${size} bytes`);
    check(size <= 1000 * 1024, 'at most 1000 KB');

    // ------------------------------------------------------------ running
    if (!romPath) {
        console.log(`${foundRom.stderr.trim()}: the running part of the test is skipped`);
        await setText('10 PRINT "NO ROM"\n');
        await page.click('#run');
        const asked = await page.$eval('#rom-state', (s) => s.textContent);
        check(asked.startsWith('To run a program, first choose your ZX81 ROM file'), `without a ROM, Run asks for one: ${asked}`);
    } else {
        // A file that is no ROM is refused with the reason; the real one kept.
        const notRom = path.join(downloads, 'not.rom');
        fs.writeFileSync(notRom, Buffer.alloc(4096));
        await (await page.$('#rom')).uploadFile(notRom);
        await page.waitForFunction(() => document.getElementById('rom-state').textContent.startsWith('not.rom'));
        const romSaid = await page.$eval('#rom-state', (s) => s.textContent);
        check(romSaid === 'not.rom is not a ZX81 ROM: it is 4096 bytes, a ZX81 ROM 8192.', `a file that is no ROM is refused: ${romSaid}`);
        await (await page.$('#rom')).uploadFile(romPath);
        await page.waitForSelector('body[data-rom="yes"]');
        // A program runs as basforge-run runs it, to the same screen and report.
        const hello = '10 FOR I=1 TO 5\n20 PRINT "HELLO ";I,I*I\n30 NEXT I\n';
        await setText(hello);
        await page.click('#run');
        await page.waitForFunction(() => document.getElementById('report').textContent.startsWith('report'), { timeout: 20000 });
        const screen = await page.evaluate(() => window.basforgePage.screenText());
        const cliRun = command('basforge', ['-o', 'hello.p', 'in.bas'], hello);
        const ran = spawnSync(tool('basforge-run'), ['--rom', path.resolve(romPath), 'hello.p'], { cwd: cliRun.dir });
        check(screen === ran.stdout.toString(), 'a program runs to the screen basforge-run shows');
        check(await page.$eval('#report', (r) => r.textContent) === 'report 0/30', 'and its report is shown');
        // Frame for frame the same machine: its picture is basforge-run's.
        const pngRun = spawnSync(tool('basforge-run'), ['--rom', path.resolve(romPath), 'hello.p', '--png', 'hello.png'], { cwd: cliRun.dir });
        if (fs.existsSync(path.join(cliRun.dir, 'hello.png'))) {
            const png = fs.readFileSync(path.join(cliRun.dir, 'hello.png')).toString('base64');
            const differ = await page.evaluate(async (data) => {
                const img = new Image();
                img.src = 'data:image/png;base64,' + data;
                await img.decode();
                const c = document.createElement('canvas');
                c.width = img.width;
                c.height = img.height;
                const ctx = c.getContext('2d');
                ctx.drawImage(img, 0, 0);
                const theirs = ctx.getImageData(0, 0, c.width, c.height).data;
                const { pixels } = window.basforgePage.machine.api.machinePicture();
                let n = 0;
                for (let y = 0; y < 240; ++y)
                    for (let x = 0; x < 320; ++x) if (theirs[(y * 2 * c.width + x * 2) * 4] !== pixels[y * 320 + x]) ++n;
                return c.width === 640 && c.height === 480 ? n : -1;
            }, png);
            check(differ === 0, `the page's picture is basforge-run's --png picture (${differ} pixels differ)`);
        } else {
            console.log(`basforge-run made no picture (${pngRun.stderr}): the picture comparison is skipped`);
        }
        const drawn = await ink('#screen');
        check(drawn > 500, `the screen is drawn with the ROM's characters (${drawn} black pixels)`);
        await page.screenshot({ path: path.join(outDir, 'running.png') });
        // The clickable keyboard: K (LIST in K mode) and NEWLINE.
        // Each key is held for frames of the ZX81's own, not for a time: a
        // busy machine runs fewer frames a second.
        for (const key of ['K', 'NEWLINE']) {
            const before = await page.evaluate(() => window.basforgePage.machine.frames);
            const button = await page.$(`#keyboard button[data-key="${key}"]`);
            const box = await button.boundingBox();
            await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
            await page.mouse.down();
            await page.waitForFunction((b) => window.basforgePage.machine.frames >= b + 6, { timeout: 10000 }, before);
            await page.mouse.up();
            const released = await page.evaluate(() => window.basforgePage.machine.frames);
            await page.waitForFunction((b) => window.basforgePage.machine.frames >= b + 10, { timeout: 10000 }, released);
        }
        // The listing is printed as the ZX81 runs: wait for the whole line.
        await page.waitForFunction(() => window.basforgePage.screenText().includes('10 FOR I=1 TO 5'),
                                   { timeout: 5000 }).catch(() => {});
        const listedScreen = await page.evaluate(() => window.basforgePage.screenText());
        check(listedScreen.includes('10 FOR I=1 TO 5'), `LIST typed on the clickable keyboard lists the program${listedScreen.includes('10 FOR I=1 TO 5') ? '' : ':\n' + listedScreen}`);

        // The report and the screen's text are written when they change,
        // not every frame; the keys work from the PC's keyboard too (Space
        // and Enter on a focused key).
        await setText('10 INPUT A$\n20 PRINT A$\n');
        await page.click('#run');
        await page.waitForFunction(() => window.basforgePage.machine.frames > 60, { timeout: 20000 });
        const writes = await page.evaluate(() => new Promise((resolve) => {
            let n = 0;
            const seen = new MutationObserver((m) => { n += m.length; });
            for (const id of ['report', 'screen-text'])
                seen.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
            setTimeout(() => { seen.disconnect(); resolve(n); }, 1500);
        }));
        check(writes === 0, `while a program waits at INPUT, neither the report nor the screen's text is rewritten (${writes} writes)`);
        for (const [key, press] of [['H', ' '], ['I', 'Enter'], ['NEWLINE', ' ']]) {
            await page.focus(`#keyboard button[data-key="${key}"]`);
            const before = await page.evaluate(() => window.basforgePage.machine.frames);
            await page.keyboard.down(press);
            await page.waitForFunction((b) => window.basforgePage.machine.frames >= b + 6, { timeout: 10000 }, before);
            await page.keyboard.up(press);
            await page.waitForFunction((b) => window.basforgePage.machine.frames >= b + 12, { timeout: 10000 }, before);
        }
        await page.waitForFunction(() => document.getElementById('report').textContent.startsWith('report'), { timeout: 20000 });
        const typed = await page.$eval('#screen-text', (p) => p.textContent.split('\n')[0]);
        check(typed === 'HI', `keys pressed with Space and Enter answer the INPUT, and the screen's text shows it: ${typed}`);


        // INKEY$ from the PC keyboard: a key pressed while the screen has the focus.
        const inkey = '10 IF INKEY$="A" THEN GOTO 40\n20 IF INKEY$="+" THEN GOTO 50\n30 GOTO 10\n40 PRINT "GOT A"\n45 GOTO 10\n50 PRINT "PLUS"\n';
        await setText(inkey);
        await page.click('#run');
        await page.waitForFunction(() => window.basforgePage.machine.frames > 20);
        await page.focus('#screen');
        await page.keyboard.down('a');
        await new Promise((r) => setTimeout(r, 150));
        await page.keyboard.up('a');
        await page.waitForFunction(() => window.basforgePage.screenText().includes('GOT A'), { timeout: 5000 }).catch(() => {});
        check((await page.evaluate(() => window.basforgePage.screenText())).includes('GOT A'), 'an INKEY$ loop sees a key pressed');
        await page.keyboard.down('Shift');
        await page.keyboard.down('+');
        await new Promise((r) => setTimeout(r, 150));
        await page.keyboard.up('+');
        await page.keyboard.up('Shift');
        await page.waitForFunction(() => window.basforgePage.screenText().includes('PLUS'), { timeout: 5000 }).catch(() => {});
        check((await page.evaluate(() => window.basforgePage.screenText())).includes('PLUS'), 'and a shifted symbol (+) from the PC keyboard');
        // Full speed with room to spare: the time a frame takes.
        await new Promise((r) => setTimeout(r, 1500));
        const frameMs = await page.evaluate(() => window.basforgePage.machine.frameMs);
        const frames = frameMs.slice().sort((a, b) => a - b);
        const p95 = frames[Math.floor(frames.length * 0.95)];
        console.log(`the ZX81 in the page: ${median(frameMs).toFixed(3)} ms a frame (median), ${p95.toFixed(3)} ms (95th percentile), of 20 ms`);
        check(p95 < 10, 'the ZX81 runs at full speed with room to spare');
        await page.click('#stop');

        // FAST mode blanks the screen while the program computes.
        await setText('10 FAST\n20 FOR I=1 TO 300\n30 NEXT I\n40 SLOW\n50 PRINT "DONE"\n');
        await page.click('#run');
        await page.waitForFunction(() => document.getElementById('report').textContent.startsWith('report'), { timeout: 30000 });
        const blank = await page.evaluate(() => window.basforgePage.machine.blankFrames || 0);
        check(blank > 10, `FAST mode blanks the screen as it computes (${blank} blank frames)`);
        check((await page.evaluate(() => window.basforgePage.screenText())).startsWith('DONE'), 'and shows it again in SLOW');

        // The debugger: a breakpoint clicked in the gutter, Run stops there
        // with the line marked, Step runs one line, Continue runs on, the
        // variables panel and the GOSUB stack; the error's line marked.
        await setText('10 LET A=1\n20 FOR I=1 TO 3\n30 GOSUB 100\n40 NEXT I\n50 PRINT 1/0\n100 LET A=A*2\n110 RETURN\n');
        const clickGutter = async (line) => {
            const at = await page.evaluate((l) => {
                const number = [...document.querySelectorAll('.cm-lineNumbers .cm-gutterElement')].find((e) => e.textContent === String(l));
                const a = number.getBoundingClientRect(), b = document.querySelector('.bf-breakpoints').getBoundingClientRect();
                return { x: b.x + b.width / 2, y: a.y + a.height / 2 };
            }, line);
            await page.mouse.click(at.x, at.y);
        };
        const markedText = (cls) => page.evaluate((c) => (document.querySelector(`.${c}`) || {}).textContent || '', cls);
        await clickGutter(6);
        check(await page.$$eval('.bf-break', (d) => d.length) === 1, 'a click in the gutter puts a breakpoint there');
        await page.click('#run');
        await page.waitForFunction(() => window.basforgePage.machine.paused, { timeout: 20000 });
        check(await markedText('bf-run-line') === '100 LET A=A*2', `Run stops there, the line marked (${await markedText('bf-run-line')})`);
        const stoppedVars = await page.$eval('#variables', (e) => e.textContent);
        check(stoppedVars.includes('stopped before line 100') && stoppedVars.includes('GOSUB stack: line 30') &&
              stoppedVars.includes('A = 1') && stoppedVars.includes('I = 1 (FOR I ... TO 3'), `the variables panel while stopped:\n${stoppedVars}`);
        await page.screenshot({ path: path.join(outDir, 'debugger.png'), clip: { x: 0, y: 0, width: 1400, height: 900 } });
        // The buttons a person presses, found by their role and name.
        check(await page.$eval('::-p-aria([name="Step"][role="button"])', (b) => !b.disabled), 'Step can be pressed at a breakpoint');
        await page.click('::-p-aria([name="Step"][role="button"])');
        await page.waitForFunction(() => (document.querySelector('.bf-run-line') || {}).textContent === '110 RETURN', { timeout: 5000 }).catch(() => {});
        check(await markedText('bf-run-line') === '110 RETURN', 'Step runs one line');
        await page.click('#continue');
        await page.waitForFunction(() => (document.querySelector('.bf-run-line') || {}).textContent === '100 LET A=A*2', { timeout: 5000 }).catch(() => {});
        check((await page.$eval('#variables', (e) => e.textContent)).includes('A = 2'), 'Continue runs on to the breakpoint again');
        await clickGutter(6);
        await page.click('#continue');
        await page.waitForFunction(() => document.querySelector('.bf-error-line'), { timeout: 10000 }).catch(() => {});
        check(await markedText('bf-error-line') === '50 PRINT 1/0', `the line of the error is marked (${await markedText('bf-error-line')})`);
        await page.click('#stop');

        // Machine code beside BASIC: Step at the line whose USR runs it goes
        // into the code, then an instruction at a time, with the registers.
        // (the USR on text line 14)
        await setText(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'usr-sum.bas'), 'utf8'));
        await clickGutter(14);
        await page.click('#run');
        await page.waitForFunction(() => window.basforgePage.machine.paused, { timeout: 20000 });
        const panel = () => page.$eval('#variables', (e) => e.textContent);
        const stepTo = async (words) => {
            await page.click('::-p-aria([name="Step"][role="button"])');
            await page.waitForFunction((w) => document.getElementById('variables').textContent.includes(w), { timeout: 5000 }, words)
                .catch(() => {});
        };
        await stepTo('stopped in machine code at 0x4082');
        check((await panel()).includes('stopped in machine code at 0x4082: LD HL,0x0000 (in line 10)'),
              `Step at the USR goes into its machine code:\n${await panel()}`);
        await stepTo('0x4085');
        check((await panel()).includes('stopped in machine code at 0x4085: LD B,0x64') && (await panel()).includes('HL=0x0000'),
              `Step runs one instruction, the registers shown:\n${await panel()}`);
        await clickGutter(14);
        await page.click('#continue');
        await page.waitForFunction(() => document.getElementById('report').textContent.startsWith('report'), { timeout: 20000 })
            .catch(() => {});
        check((await page.evaluate(() => window.basforgePage.screenText())).startsWith('5050'), 'Continue runs the routine to its end: 5050');
        await page.click('#stop');

        // The page draws the machine's own pictures: a SLOW program waiting
        // at INPUT shows one in every frame, and a line the ZX81 refuses
        // shows its marker, stays on the screen and can be edited.
        const pcType = async (keys) => {
            for (const k of keys) {
                await page.keyboard.down(k);
                await new Promise((r) => setTimeout(r, 120));
                await page.keyboard.up(k);
                await new Promise((r) => setTimeout(r, 250));
            }
        };
        await setText('10 INPUT A\n20 PRINT A*2\n');
        await page.click('#run');
        await page.waitForFunction(() => window.basforgePage.machine.frames > 100, { timeout: 20000 });
        const waitingBlank = await page.evaluate(() => window.basforgePage.machine.blankFrames || 0);
        check(waitingBlank === 0, `a SLOW program waiting at INPUT shows its picture in every frame (${waitingBlank} blank)`);
        await page.focus('#screen');
        await pcType(['2', '1', 'Enter']);
        await page.waitForFunction(() => window.basforgePage.screenText().startsWith('42'), { timeout: 5000 }).catch(() => {});
        check((await page.evaluate(() => window.basforgePage.screenText())).startsWith('42'), 'the INPUT answer typed on the PC keyboard is taken');
        await pcType(['P', '(', 'Enter']);
        await new Promise((r) => setTimeout(r, 1000));
        const refusedScreen = await page.evaluate(() => window.basforgePage.screenText());
        check(refusedScreen.includes('PRINT (%L%S'), `a refused line shows the ZX81's marker${refusedScreen.includes('PRINT (%L%S') ? '' : ':\n' + refusedScreen}`);
        check(await ink('#screen') > 100, 'and the screen still shows it');
        await pcType(['1', ')', 'Enter']);
        await page.waitForFunction(() => window.basforgePage.screenText().startsWith('1'), { timeout: 5000 }).catch(() => {});
        check((await page.evaluate(() => window.basforgePage.screenText())).startsWith('1\n'), 'and the line edited runs');
        await page.click('#stop');

        // An opened tape runs too.
        await opened(path.join(downloads, 'typed.p81'));
        await page.click('#run-opened');
        await page.waitForFunction(() => document.getElementById('report').textContent.startsWith('report'), { timeout: 20000 });
        const typedRun = spawnSync(tool('basforge-run'), ['--rom', romPath, path.join(downloads, 'typed.p')]);
        check(await page.evaluate(() => window.basforgePage.screenText()) === typedRun.stdout.toString(), 'an opened .p81 runs as basforge-run runs it');
        await page.click('#stop');
        // The ROM is kept for the next visit.
        await page.reload();
        await page.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });
        check(await page.$eval('body', (b) => b.dataset.rom) === 'yes', 'the ROM is kept in the browser');
    }

    // ------------------------------------------------------------ any reader, any screen
    // The file header gives the options; the LIST view starts at the
    // program's start unless asked to follow the cursor.
    await page.evaluate(() => { document.getElementById('tab-list').click(); });
    const long = Array.from({ length: 40 }, (_, i) => `${(i + 1) * 10} PRINT ${i + 1}`).join('\n') + '\n';
    await setText('# basforge -l -s 100 -i 10\n@top:\nPRINT 1\nGOTO @top\n');
    const headerMode = await page.evaluate(() => [document.getElementById('labels').checked, document.getElementById('start').value,
                                                  document.getElementById('step').value]);
    check(JSON.stringify(headerMode) === '[true,"100","10"]' && (await problems()).length === 0,
          `the first line "# basforge -l -s 100 -i 10" sets the options: ${headerMode}`);
    await page.click('#numbers');
    await setText(long);
    await page.evaluate(() => window.basforgePage.editor.dispatch({ selection: { anchor: window.basforgePage.editor.state.doc.length } }));
    const listTop = () => page.$eval('#screen-text', (p) => p.textContent.split('\n')[0]);
    check((await listTop()).trim() === '10 PRINT 1', `LIST shows the program from its start, wherever the cursor is: ${await listTop()}`);
    await page.click('#list-follow');
    check(/^400 PRINT 40/.test((await listTop()).trim()), `and from the cursor's line when asked: ${await listTop()}`);
    await page.click('#list-follow');

    // The keyboard's legends, as on the ZX81's keys.
    const q = await page.$eval('#keyboard button[data-key="Q"]', (b) => [b.querySelector('.shifted').textContent,
                                                                          b.querySelector('.keyword').textContent]);
    check(JSON.stringify(q) === '["\\"\\"","PLOT"]', `key Q shows "" and PLOT: ${q}`);
    const p = await page.$eval('#keyboard button[data-key="P"]', (b) => b.title);
    check(p === 'keyword PRINT, with SHIFT ", after FUNCTION TAB', `key P says all it gives: ${p}`);

    // Every id once (a second "step" once made the Step button unreachable).
    const twice = await page.evaluate(() => {
        const seen = new Set(), again = [];
        for (const e of document.querySelectorAll('[id]')) {
            if (seen.has(e.id)) again.push(e.id);
            seen.add(e.id);
        }
        return again;
    });
    check(twice.length === 0, `every id is unique: ${twice.join(', ')}`);

    // axe-core at WCAG 2.1 A and AA: no violation, in either tab.
    for (const which of ['list', 'run']) {
        await page.evaluate((w) => document.getElementById(`tab-${w}`).click(), which);
        await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
        const found = await page.evaluate(async () => (await window.axe.run(document, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
        })).violations.map((v) => `${v.id}: ${v.nodes.length} (${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')})`));
        check(found.length === 0, `no axe-core violation at WCAG 2.1 AA in the ${which} tab${found.length ? ': ' + found.join('; ') : ''}`);
    }
    await page.evaluate(() => document.getElementById('tab-list').click());
    // The tabs answer the arrow keys.
    await page.focus('#tab-list');
    await page.keyboard.press('ArrowRight');
    check(await page.evaluate(() => document.activeElement.id === 'tab-run' && document.body.dataset.tab === 'run'),
          'the right arrow moves to the Run tab and shows it');
    await page.keyboard.press('ArrowLeft');
    check(await page.evaluate(() => document.body.dataset.tab === 'list'), 'and the left arrow back');

    // Any width from 360 px: nothing wider than the window, every key in
    // it; on a desktop the editor is the widest part.
    for (const width of [360, 390, 1280]) {
        await page.setViewport({ width, height: width < 600 ? 800 : 900 });
        const fit = await page.evaluate(() => {
            const keys = [...document.querySelectorAll('#keyboard button')].map((b) => b.getBoundingClientRect());
            return {
                page: document.documentElement.scrollWidth,
                keys: Math.max(...keys.map((k) => k.right)),
                editor: document.getElementById('editor').getBoundingClientRect().width,
                screen: document.getElementById('screen').getBoundingClientRect().width,
            };
        });
        check(fit.page <= width && fit.keys <= width, `at ${width} px the page is ${fit.page} px wide, its keys reach ${fit.keys} px`);
        if (width === 1280) check(fit.editor > fit.screen, `at 1280 px the editor (${fit.editor} px) is wider than the screen (${fit.screen} px)`);
        if (width !== 360) {
            await setText(fs.readFileSync(path.join(examplesDir, 'guess.bas'), 'utf8'));
            await page.screenshot({ path: path.join(outDir, `page-${width}.png`), fullPage: width < 600 });
        }
    }
    await page.setViewport({ width: 1400, height: 1300 });

    // With storage turned off, or without WebAssembly, the page says so;
    // without storage everything else still works.
    const blocked = await browser.newPage();
    await blocked.evaluateOnNewDocument(() => {
        Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('blocked', 'SecurityError'); } });
    });
    await blocked.goto('file://' + path.resolve(pageDir, 'index.html'));
    await blocked.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });
    const blockedSaid = await blocked.$eval('#page-problem', (p) => (p.hidden ? '' : p.textContent));
    const blockedStatus = await blocked.$eval('#status', (s) => s.textContent);
    check(/storage is turned off/.test(blockedSaid) && /^\d+ bytes of image/.test(blockedStatus),
          `without storage the page says so and converts: ${blockedSaid} / ${blockedStatus}`);
    await blocked.close();
    const noWasm = await browser.newPage();
    await noWasm.evaluateOnNewDocument(() => { delete window.WebAssembly; });
    await noWasm.goto('file://' + path.resolve(pageDir, 'index.html'));
    await noWasm.waitForSelector('body[data-ready="no-webassembly"]', { timeout: 20000 });
    const noWasmSaid = await noWasm.$eval('#page-problem', (p) => (p.hidden ? '' : p.textContent));
    check(/needs WebAssembly/.test(noWasmSaid), `without WebAssembly the page says so: ${noWasmSaid}`);
    await noWasm.close();

    // The page for a person to look at: the README's screenshot.
    await setText(fs.readFileSync(path.join(examplesDir, 'guess.bas'), 'utf8'));
    await page.screenshot({ path: path.join(outDir, 'page.png') });
    console.log(`screenshots: ${outDir}/{page,editor-problems,preview,running}.png`);

    check(errors.length === 0, `no script error in the page (${errors.join('; ')})`);
    // Nothing but the page's own files was asked for.
    const foreign = requests.filter((u) => !u.startsWith('file://') && !u.startsWith('blob:') && !u.startsWith('data:'));
    check(foreign.length === 0, `no network request (${foreign.join(' ')})`);

    // Served by a plain static web server, the page works the same.
    const server = http.createServer((req, res) => {
        const file = path.join(pageDir, path.basename(new URL(req.url, 'http://x').pathname) || 'index.html');
        const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
        if (!fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
        res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
        res.end(fs.readFileSync(file));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const served = await browser.newPage();
    await served.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await served.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });
    const servedStatus = await served.$eval('#status', (s) => s.textContent);
    check(/^\d+ bytes of image/.test(servedStatus), `served over HTTP: ${servedStatus}`);
    server.close();

    await browser.close();
    console.log(failures ? `${failures} failed` : 'all passed');
    process.exit(failures ? 1 : 0);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
