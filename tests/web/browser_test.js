// The web page in headless Chromium, against the commands: what it
// downloads must be byte for byte what basforge, basforge-patch and
// basforge-tape write, and what it lists what basforge-list prints.
//   node browser_test.js PAGE_DIR BIN_DIR IMAGE.p EXAMPLES_DIR OUT_DIR
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const puppeteer = require('puppeteer-core');

const [pageDir, binDir, realImage, examplesDir, outDir] = process.argv.slice(2);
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
    await page.setViewport({ width: 1280, height: 1400 });
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    const cdp = await page.createCDPSession();
    // Downloads saved under their id, each reported once complete.
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
    let downloadDone = null;
    cdp.on('Browser.downloadProgress', (e) => {
        if (e.state !== 'inProgress' && downloadDone) downloadDone(e);
    });
    await page.goto('file://' + path.resolve(pageDir, 'index.html'));
    await page.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });

    // Clicks a button and returns the file it downloads (empty when none
    // comes within five seconds).
    async function downloaded(button) {
        const done = new Promise((resolve) => {
            downloadDone = resolve;
            setTimeout(() => resolve(null), 5000);
        });
        await page.click(button);
        const e = await done;
        downloadDone = null;
        return e && e.state === 'completed' ? fs.readFileSync(path.join(downloads, e.guid)) : Buffer.alloc(0);
    }
    // Waits until the page has converted or listed what it was given.
    const settled = () => page.waitForSelector('body[data-busy="no"]', { timeout: 20000 });
    async function setProgram(text, typed) {
        await page.$eval('#program', (t) => { t.value = ''; });
        if (typed) {
            await page.type('#program', text);
        } else {
            await page.$eval('#program', (t, v) => { t.value = v; t.dispatchEvent(new Event('input')); }, text);
        }
        await settled();
    }

    // A program typed into the editor: the .P is basforge's.
    const program = '10 REM TYPED IN THE PAGE\n20 FOR I=1 TO 10\n30 PRINT AT I,I;"%H%I \\:: ";I*1.5\n40 NEXT I\n';
    await setProgram(program, true);
    const typedP = await downloaded('#save-p');
    const cli = command('basforge', ['-o', 'out.p', 'in.bas'], program);
    check(typedP.equals(fs.readFileSync(path.join(cli.dir, 'out.p'))), 'a typed program downloads as basforge writes it');

    // The tapes: basforge-tape's, of the same image and name.
    await page.$eval('#tapename', (t) => { t.value = 'TYPED'; });
    for (const [button, ext] of [['#save-wav', 'wav'], ['#save-p81', 'p81'], ['#save-tzx', 'tzx']]) {
        const tape = await downloaded(button);
        execFileSync(tool('basforge-tape'), ['-n', 'TYPED', '-o', `t.${ext}`, 'out.p'], { cwd: cli.dir });
        check(tape.equals(fs.readFileSync(path.join(cli.dir, `t.${ext}`))), `the .${ext} is basforge-tape's`);
    }

    // Auto-run and a collapsed display: basforge-patch's.
    await page.$eval('#autorun', (t) => { t.value = '20'; });
    await page.click('#collapse');
    const patchedP = await downloaded('#save-p');
    execFileSync(tool('basforge-patch'), ['--collapse', '--autorun', '20', '-o', 'patched.p', 'out.p'], { cwd: cli.dir });
    check(patchedP.equals(fs.readFileSync(path.join(cli.dir, 'patched.p'))), 'auto-run and collapse are basforge-patch\'s');
    await page.$eval('#autorun', (t) => { t.value = ''; });
    await page.click('#collapse');

    // An error shows at its line, and a click on it goes there.
    await setProgram('10 PRINT "FINE"\n20 PRINT ~\n30 GOTO 100\n', false);
    const messages = await page.$$eval('#messages li', (items) => items.map((i) => i.textContent));
    check(messages[0] === 'line 2, column 10: error: Non-mappable character in input', `the error at its line: ${messages[0]}`);
    check(messages.some((m) => m.startsWith('line 3, column 4: warning: GOTO 100')), 'the warning at its line');
    await page.click('#messages li');
    const selected = await page.$eval('#program', (t) => t.value.slice(0, t.selectionStart).split('\n').length);
    check(selected === 2, 'a click on the error goes to line 2');
    check(await page.$eval('#save-p', (b) => b.disabled), 'no download without an image');

    // Labels mode, with its start and step.
    const labelled = '@top: PRINT "AGAIN"\n GOTO @top\n';
    await setProgram(labelled, false);
    await page.click('#labels');
    await page.$eval('#start', (t) => { t.value = '100'; t.dispatchEvent(new Event('change')); });
    await settled();
    const labelsP = await downloaded('#save-p');
    const labelsCli = command('basforge', ['-l', '-s', '100', '-o', 'out.p', 'in.bas'], labelled);
    check(labelsP.equals(fs.readFileSync(path.join(labelsCli.dir, 'out.p'))), 'labels mode as basforge -l -s 100');
    await page.$eval('#start', (t) => { t.value = '10000'; t.dispatchEvent(new Event('change')); });
    await settled();
    const refused = await page.$$eval('#messages li', (items) => items.map((i) => i.textContent));
    const cliRefused = command('basforge', ['-l', '-s', '10000', 'in.bas'], labelled).err.trim();
    check(refused.length === 1 && refused[0] === `error: ${cliRefused}`, `a start line out of range as basforge refuses it: ${refused}`);
    check(await page.$eval('#save-p', (b) => b.disabled), 'and no download');
    await page.$eval('#start', (t) => { t.value = '100'; t.dispatchEvent(new Event('change')); });
    await page.click('#numbers');

    // UTF-8 input: the pound sign and block graphics as basforge -u reads them.
    const utf8 = '10 PRINT "\u00a35 \u259e\u2592"\n';
    await setProgram(utf8, false);
    await page.click('#utf8');
    await settled();
    const utf8P = await downloaded('#save-p');
    const utf8Cli = command('basforge', ['-u', '-o', 'out.p', 'in.bas'], utf8);
    check(utf8Cli.status === 0 && utf8P.equals(fs.readFileSync(path.join(utf8Cli.dir, 'out.p'))), 'UTF-8 input as basforge -u');
    await page.click('#utf8');

    // A real image opened: basforge-list's listing and warnings.
    const input = await page.$('#open');
    await input.uploadFile(realImage);
    await page.waitForFunction(() => document.getElementById('listing').textContent !== '', { timeout: 20000 });
    await settled();
    const listing = await page.$eval('#listing', (p) => p.textContent);
    const listed = spawnSync(tool('basforge-list'), [realImage]);
    check(listing === listed.stdout.toString(), 'an opened image lists as basforge-list lists it');
    const shownWarnings = await page.$eval('#list-warnings', (p) => p.textContent);
    check(shownWarnings.startsWith(listed.stderr.toString()), 'with basforge-list\'s warnings');
    const rows = await page.$$eval('#screen div', (d) => d.length);
    check(rows > 0 && rows <= 24, `a screen preview of ${rows} rows`);
    await page.click('#list-extended');
    await settled();
    const extended = await page.$eval('#listing', (p) => p.textContent);
    check(extended === spawnSync(tool('basforge-list'), ['-e', realImage]).stdout.toString(), 'and in the extended form');

    // A full 32 KB program: converted in at most 20 ms.
    // A statement mix, as many lines as fill the ZX81's program area.
    const statements = [' PRINT AT 10,5;"SCORE ";S*2+1;TAB 20;CHR$ (65+I)', ' REM THE MAIN LOOP STARTS HERE',
                        ' IF INKEY$="5" AND X>0 THEN LET X=X-1.5E-3', ' PRINT "%P%O%I%N%T \\::";'];
    let lines = 1200, big, bigCli;
    do {
        big = '';
        for (let n = 1; n <= lines; ++n) big += `${n}${statements[n % statements.length]}\n`;
        bigCli = command('basforge', ['-o', 'out.p', 'in.bas'], big);
        lines -= 10;
    } while (bigCli.status !== 0);
    await setProgram(big, false);
    const times = [];
    for (let i = 0; i < 7; ++i) {
        await page.$eval('#program', (t) => t.dispatchEvent(new Event('input')));
        await settled();
        times.push(await page.evaluate(() => window.basforgeTiming.ms));
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    const bytes = await page.evaluate(() => window.basforgeTiming.bytes);
    console.log(`converting ${bytes} bytes of program in the page: ${median.toFixed(2)} ms (median of ${times.length})`);
    check(median <= 20, 'a full program converts within 20 ms');
    const bigP = await downloaded('#save-p');
    check(bigP.equals(fs.readFileSync(path.join(bigCli.dir, 'out.p'))), 'and downloads as basforge writes it');

    // Every shipped example, chosen from the list, converts to its image.
    const names = await page.$$eval('#example option', (o) => o.filter((x) => x.value).map((x) => [x.value, x.textContent]));
    const shipped = fs.readdirSync(examplesDir).filter((f) => f.endsWith('.bas')).map((f) => f.slice(0, -4)).sort();
    check(JSON.stringify(names.map((n) => n[1])) === JSON.stringify(shipped), `the examples offered: ${names.map((n) => n[1])}`);
    for (const [value, name] of names) {
        await page.select('#example', value);
        await settled();
        const p = await downloaded('#save-p');
        check(p.equals(fs.readFileSync(path.join(examplesDir, `${name}.p`))), `example ${name} downloads as examples/${name}.p`);
    }

    // The page for a person to look at, with an example loaded.
    await page.select('#example', names[names.findIndex((n) => n[1] === 'guess')][0]);
    await settled();
    await page.screenshot({ path: path.join(outDir, 'page.png'), fullPage: true });
    console.log(`screenshot: ${path.join(outDir, 'page.png')}`);

    // Nothing but the page's own files was asked for.
    const foreign = requests.filter((u) => !u.startsWith('file://') && !u.startsWith('blob:') && !u.startsWith('data:'));
    check(foreign.length === 0, `no network request (${foreign.join(' ')})`);
    const size = fs.readdirSync(pageDir).reduce((sum, f) => sum + fs.statSync(path.join(pageDir, f)).size, 0);
    console.log(`the page with its module: ${size} bytes`);
    check(size <= 400 * 1024, 'at most 400 KB');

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
