// The page: an editor, a ZX81-look LIST of what is typed, a ZX81 to run it
// on, and the files to take away.  All ZX81 work (conversion, checking,
// listing, patching, tapes, the machine) happens in the module, in the
// commands' own code; this file moves text and bytes between it and the page.
import {
    createEditor, markProblems, replaceText, goTo, insertText, basforgeTokens, lineKinds, breakpointLines, toggleBreakpoint,
    markLine,
} from './editor.js';
import { romFont, standInFont, drawCodes, codeCanvas } from './screen.js';
import { Machine } from './machine.js';
import { Module, kMostText } from './module.js';
import { download, playWav } from './files.js';

const $ = (id) => document.getElementById(id);
const kStore = 'basforge.page';
const kRomStore = 'basforge.rom';
const kWelcome = '10 PRINT "HELLO, WORLD"\n20 GOTO 10\n';

// What the page cannot do in this browser, said where the user looks.
function pageProblem(text) {
    const p = $('page-problem');
    p.textContent = p.textContent ? `${p.textContent} ${text}` : text;
    p.hidden = false;
}

// The browser's storage, or a stand-in that keeps nothing when it is
// turned off (a private window's rules, a blocked site): the page works,
// and says that nothing will be kept.
const store = (() => {
    try {
        const s = window.localStorage;
        s.getItem(kStore);
        return s;
    } catch (e) {
        pageProblem('This browser keeps nothing for this page (its storage is turned off): your text and your ROM last only as long as this visit.');
        const kept = new Map();
        return {
            getItem: (k) => (kept.has(k) ? kept.get(k) : null),
            setItem: (k, v) => kept.set(k, String(v)),
            removeItem: (k) => kept.delete(k),
        };
    }
})();

if (typeof WebAssembly !== 'object' || typeof createBasforge !== 'function') {
    pageProblem('This page needs WebAssembly, which this browser does not offer or has turned off: without it nothing ' +
                'can be converted, checked or run here. The basforge commands do the same on your computer.');
    document.body.dataset.ready = 'no-webassembly';
} else createBasforge().then((first) => {
    // What the page holds between events, in one place.
    const state = {
        font: standInFont(),  // the ZX81's characters: the ROM's, or a stand-in
        romGiven: false,
        lastRom: null,        // for a fresh module after a trap
        image: null,          // the last converted image's bytes, or null
        failure: '',          // why it did not convert
        failureWhat: {},      // what the module says the failure is
        lastHeader: '',       // the text's header as last read
        tab: 'list',          // the panel shown
        lineMap: [],          // which text line makes which program line
        asked: null,          // a question waiting for an answer
        opened: null,         // the file opened, {name, data}
        inCode: false,        // the machine stopped in machine code
    };

    // The module, and what the page gives it and takes from it.
    const module = new Module(first, createBasforge);
    const { api } = module;
    const bytes = () => module.bytes();
    const setImage = (data) => module.put(data, api.imageBuffer);
    const putText = (text) => module.putText(text);
    const currentImage = api.currentImage;
    const tooLongText = (length) =>
        `The text is ${length} bytes long; the page takes at most ${kMostText} (4 MiB), far more than any ZX81 program`;

    // A trap of the module: a fresh module takes its place, with the ROM
    // given before, and the page goes on (true when it was one).
    function recover(error) {
        if (error instanceof WebAssembly.RuntimeError)
            try { machine.stop(); } catch (e) { /* the machine went with the module */ }
        return module.recover(error, () => {
            state.romGiven = false;
            if (state.lastRom) useRom(state.lastRom);
            showRomState();
            update();
        });
    }
    window.addEventListener('error', (e) => { if (recover(e.error)) e.preventDefault(); });

    // ---------------------------------------------------------- what is kept
    // The text and the options survive a reload (in this browser only).
    let saved = {};
    try { saved = JSON.parse(store.getItem(kStore) || '{}'); } catch (e) { saved = {}; }
    const fields = ['name', 'start', 'step', 'autorun'];
    const boxes = ['labels', 'extended', 'utf8', 'collapse', 'list-follow'];
    for (const f of fields) if (typeof saved[f] === 'string') $(f).value = saved[f];
    for (const b of boxes) if (typeof saved[b] === 'boolean') $(b).checked = saved[b];
    $('numbers').checked = !$('labels').checked;
    function keep() {
        const state = { text: editor.state.doc.toString() };
        for (const f of fields) state[f] = $(f).value;
        for (const b of boxes) state[b] = $(b).checked;
        try { store.setItem(kStore, JSON.stringify(state)); } catch (e) { /* storage full or off */ }
    }

    // ---------------------------------------------------------- the ZX81's characters
    const characterTexts = JSON.parse(api.characters());
    function useRom(rom) {
        module.put(rom, api.romBuffer);
        if (api.romCheck() < 0) return api.text();
        state.lastRom = rom;
        state.font = romFont(rom);
        state.romGiven = true;
        return '';
    }

    // ---------------------------------------------------------- writing
    const keywords = JSON.parse(api.keywords());
    const tokens = basforgeTokens(keywords);

    // The page's own words for what the commands say in command-line terms.
    // The page's own words for what points at a command line, chosen by
    // what the module says a message is (its arguments are the figures);
    // every other message is the commands' own.
    function pageWords(message, what = 'other', args = []) {
        if (what === 'numbers-past-end')
            return `Generated line number is >9999 - ${Number(args[0]) > 1 ? 'try labels from 1, step 1' : 'too many lines!'}`;
        if (what === 'looks-like-labels')
            return 'no line starts with a line number: if this is labels-mode text, choose "labels" above';
        if (what === 'fits-collapsed')
            return `the program ${args[0]}: in memory it reaches ${args[1]}, past a 1K ZX81's ${args[2]}; ` +
                   'with its display collapsed (tick "collapsed display") it fits 1K';
        return message;
    }

    // The labels fields take whole numbers only; a bad one is said there.
    function numberField(id, low, high, what) {
        const value = $(id).value.trim();
        const ok = /^\d+$/.test(value) && Number(value) >= low && Number(value) <= high;
        $(id).setAttribute('aria-invalid', ok ? 'false' : 'true');
        return ok ? { value: Number(value) } : { problem: `${what} must be a whole number from ${low} to ${high}, not "${value}"` };
    }

    function options() {
        return [$('labels').checked ? 1 : 0, Number($('start').value), Number($('step').value),
                $('extended').checked ? 1 : 0, $('utf8').checked ? 1 : 0];
    }

    function showProblems(problems) {
        const list = $('messages');
        list.textContent = '';
        for (const p of problems) {
            const item = document.createElement('li');
            item.className = p.kind;
            const said = (p.line ? `line ${p.line}, column ${p.column}: ` : '') + `${p.kind}: ${pageWords(p.message, p.what, p.args)}`;
            if (p.line) {
                // A problem at a place is a button that goes there.
                const button = document.createElement('button');
                button.type = 'button';
                button.textContent = said;
                button.addEventListener('click', () => goTo(editor, p.line, p.column));
                item.appendChild(button);
            } else {
                item.textContent = said;
            }
            list.appendChild(item);
        }
    }

    // The options fields set as {labels, start, step, extended, utf8} say.
    function setOptions(o) {
        $('labels').checked = o.labels;
        $('numbers').checked = !o.labels;
        $('start').value = String(o.start);
        $('step').value = String(o.step);
        $('extended').checked = o.extended;
        $('utf8').checked = o.utf8;
    }
    // Converts and checks the text, marks its problems and shows its LIST:
    // after every change, at once (the page's timing is kept for tests).
    function update() {
        const started = performance.now();
        const text = editor.state.doc.toString();
        const put = putText(text);
        const length = put.length;
        let problems = [];
        state.image = null;
        state.failure = '';
        state.failureWhat = {};
        if (!put.tooLong) {
            // A header ("# basforge -l -s 100") sets the options when it
            // changes; the fields can change them after.
            const header = api.header(put.at, put.length);
            if (header && header !== state.lastHeader) setOptions(JSON.parse(header));
            state.lastHeader = header;
        }
        const fieldProblems = $('labels').checked
            ? [numberField('start', 0, 9999, 'The first line number'), numberField('step', 1, 9990, 'The step')]
                .filter((f) => f.problem) : [];
        if (put.tooLong) {
            state.failure = tooLongText(length);
            problems = [{ line: 0, column: 0, kind: 'error', message: state.failure }];
        } else if (fieldProblems.length) {
            state.failure = fieldProblems[0].problem;
            problems = fieldProblems.map((f) => ({ line: 0, column: 0, kind: 'error', message: f.problem }));
        } else {
            const opts = options();
            try {
                const size = api.convert(put.at, put.length, ...opts);
                state.image = size >= 0 ? bytes() : null;
                state.failure = size < 0 ? api.text().trim() : '';
                state.failureWhat = size < 0 ? JSON.parse(api.failure()) : {};
                problems = JSON.parse(api.check(put.at, put.length, ...opts));
                if (state.image) state.lineMap = JSON.parse(api.lineNumbers(put.at, put.length, ...opts));
            } catch (e) {
                if (!recover(e)) throw e;
                state.image = null;
                state.failure = 'The page\'s converter failed on this text and has been started afresh';
                problems = [];
            }
            if (state.failure && !problems.some((p) => p.kind === 'error')) problems.unshift({ line: 0, column: 0, kind: 'error', message: state.failure });
        }
        markProblems(editor, problems);
        showProblems(problems);
        showPreview();
        showStatus();
        for (const id of ['save-p', 'play', 'save-wav', 'save-p81', 'save-tzx', 'run']) $(id).disabled = !state.image;
        if (TEST_HOOKS) window.basforgeTiming = { bytes: length, ms: performance.now() - started };
        keep();
    }

    function showStatus() {
        if (!state.image) {
            $('status').textContent = `No image: ${pageWords(state.failure, state.failureWhat.what, state.failureWhat.args)}`;
            return;
        }
        const out = output(false);
        $('status').textContent = out && out.length !== state.image.length
            ? `${out.length} bytes to download (${state.image.length} before the display is collapsed)`
            : out ? `${out.length} bytes of image` : `${state.image.length} bytes of image; ${$('status').dataset.problem}`;
    }

    // The line of the program the cursor is in, for LIST to start at: the
    // number the text gives it, else the first line.
    function cursorLine() {
        if ($('labels').checked) return 0;
        const doc = editor.state.doc;
        for (let n = doc.lineAt(editor.state.selection.main.head).number; n >= 1; --n) {
            const m = /^\s*(\d+)/.exec(doc.line(n).text);
            if (m) return Number(m[1]);
        }
        return 0;
    }

    // The screen's text for those who cannot see it (rows of 32 codes),
    // changed only when it changes.
    function describeScreen(text) {
        if ($('screen-text').textContent !== text) $('screen-text').textContent = text;
    }
    function codesText(codes) {
        const rows = [];
        for (let at = 0; at < codes.length; at += 32)
            rows.push(Array.from(codes.slice(at, at + 32), (c) => ((c & 0x7F) < 0x40 ? characterTexts[c & 0x3F] : ' ')).join('').trimEnd());
        while (rows.length && !rows[rows.length - 1]) rows.pop();
        return rows.join('\n');
    }

    // The LIST tab: the screen LIST shows from the program's start, or from
    // the cursor's line when asked.
    function showPreview() {
        if (state.tab !== 'list') return;
        if (!state.image) {
            drawCodes($('screen'), new Uint8Array(0), state.font);
            describeScreen('');
            return;
        }
        setImage(state.image);
        api.listedCodes($('list-follow').checked ? cursorLine() : 0, 24);
        const codes = bytes();
        drawCodes($('screen'), codes, state.font);
        describeScreen(codesText(codes));
    }
    $('list-follow').addEventListener('change', () => { showPreview(); keep(); });

    const editor = createEditor($('editor'), typeof saved.text === 'string' ? saved.text : kWelcome, keywords,
        () => update(), () => showPreview(), () => setBreaks(), useSettings);

    // ---------------------------------------------------------- the debugger
    // Which text line makes which program line, from the last conversion.
    const programLine = (textLine) => {
        const at = state.lineMap.find(([t]) => t >= textLine);
        return at ? at[1] : -1;
    };
    const textLine = (line) => {
        let found = 0;
        for (const [t, l] of state.lineMap) if (l === line) found = t;
        return found;
    };
    // The gutter's breakpoints, as program lines, to the module.
    function setBreaks() {
        api.machineBreaks(breakpointLines(editor).map(programLine).filter((l) => l >= 0).join(','));
    }
    // The variables panel, and the line marked in the text.
    function showState(paused) {
        const now = JSON.parse(api.machineState());
        const gosub = now.gosub.length ? `GOSUB stack: ${now.gosub.map((l) => `line ${l}`).join(', ')}\n` : '';
        const vars = now.vars.map((v) => `${v.name} = ${v.value}`).join('\n');
        // Stopped in machine code: the instruction, the line whose USR ran it, the registers.
        state.inCode = paused && now.code !== null;
        const where = !paused ? ''
            : state.inCode ? `stopped in machine code at ${now.code.pc}: ${now.code.instruction}` +
                             `${now.line >= 0 ? ` (in line ${now.line})` : ''}\n${now.code.registers}\n`
                : `stopped before line ${now.line}\n`;
        $('variables').textContent = where + gosub + (vars || 'no variables');
        $('step-line').disabled = $('continue').disabled = !paused;
        if (paused) markLine(editor, textLine(now.line), 'bf-run-line');
    }
    function showEnd(report) {
        $('step-line').disabled = $('continue').disabled = true;
        const error = /^([1-9A-Z])\/(\d+)$/.exec(report || '');
        markLine(editor, error && error[1] !== '9' ? textLine(Number(error[2])) : 0, 'bf-error-line');
    }

    // The settings that go with a text: its mode and options and its name.
    const settingFields = ['name', 'start', 'step'], settingBoxes = ['labels', 'numbers', 'extended', 'utf8'];
    function currentSettings() {
        const s = {};
        for (const f of settingFields) s[f] = $(f).value;
        for (const b of settingBoxes) s[b] = $(b).checked;
        return s;
    }
    function useSettings(s) {
        for (const f of settingFields) $(f).value = s[f];
        for (const b of settingBoxes) $(b).checked = s[b];
    }

    // Replaces the editor's text after asking, as one change undo takes back
    // with the settings then() makes for it.
    function offerText(text, what, then) {
        const current = editor.state.doc.toString();
        const apply = () => {
            const before = currentSettings();
            if (then) then();
            const after = currentSettings();
            useSettings(before);
            replaceText(editor, text, { before, after });
        };
        if (current.trim() === '' || current === text) {
            apply();
            return;
        }
        $('ask-text').textContent = `Replace the program in the editor with ${what}? Undo (Ctrl+Z) brings your text back.`;
        state.asked = apply;
        $('ask').showModal();
    }

    // The question's answer: the replacement is made (or not) as it is clicked.
    $('ask-yes').addEventListener('click', (e) => {
        e.preventDefault();
        $('ask').close();
        if (state.asked) state.asked();
        state.asked = null;
    });
    $('ask-no').addEventListener('click', (e) => {
        e.preventDefault();
        $('ask').close();
        state.asked = null;
        editor.focus();
    });
    $('ask').addEventListener('cancel', () => { state.asked = null; });
    for (const id of ['numbers', 'labels', 'extended', 'utf8']) $(id).addEventListener('change', update);
    for (const id of ['start', 'step']) $(id).addEventListener('input', update);
    for (const id of ['autorun', 'collapse', 'name']) $(id).addEventListener(id === 'collapse' ? 'change' : 'input', () => { showStatus(); keep(); });

    // ---------------------------------------------------------- the palette
    // The block graphics, greys and their inverses, and inverse video for
    // the selection, inserted as basforge text writes them.
    const palette = $('palette');
    function buildPalette() {
        palette.textContent = '';
        const codes = [];
        for (let c = 0; c <= 10; ++c) codes.push(c, c | 0x80);
        for (const code of codes) {
            const button = document.createElement('button');
            button.type = 'button';
            button.dataset.code = String(code);
            button.title = `insert ${api.spelling(code, 0)}`;
            button.appendChild(codeCanvas(code, state.font));
            button.addEventListener('click', () => insertText(editor, api.spelling(code, $('utf8').checked ? 1 : 0)));
            palette.appendChild(button);
        }
        const inverse = document.createElement('button');
        inverse.type = 'button';
        inverse.id = 'inverse';
        inverse.textContent = '%A inverse';
        inverse.title = 'the selected characters in inverse video (% before each)';
        inverse.addEventListener('click', () => {
            const { from, to } = editor.state.selection.main;
            const chosen = editor.state.sliceDoc(from, to);
            insertText(editor, chosen ? chosen.replace(/[^\n%]/g, (c) => `%${c}`) : '%');
        });
        palette.appendChild(inverse);
    }

    // ---------------------------------------------------------- getting it onto a machine
    // The converted image with the chosen auto-run line and display, or
    // null with the reason (which, if say, is shown where the user looks).
    function output(say = true) {
        if (!state.image) return null;
        setImage(state.image);
        const field = $('autorun').value.trim();
        let autorun = -1;
        if (field !== '') {
            if (!/^\d+$/.test(field) || Number(field) > 9999) {
                return refuse(`Auto-run: the line must be a whole number from 0 to 9999, not "${field}"`, say);
            }
            autorun = Number(field);
        }
        if (api.patch(autorun, $('collapse').checked ? 1 : 0) < 0) return refuse(`Auto-run: ${pageWords(api.text().trim())}`, say);
        $('status').dataset.problem = '';
        $('save-status').textContent = '';
        return bytes();
    }

    function refuse(problem, say) {
        $('status').dataset.problem = problem;
        if (say) {
            // Said in the status line and beside the buttons, where the user is.
            $('status').textContent = problem;
            $('save-status').textContent = problem;
        }
        return null;
    }

    function tape(format) {
        if (!output()) return null;
        if (api.tape(format, tapeName()) < 0) return refuse(`Tape name: ${pageWords(api.text().trim())}`, true);
        return bytes();
    }

    // The tape name: the program's name in capitals, as the ZX81 loads it.
    const tapeName = () => $('name').value.trim().toUpperCase().replace(/_/g, ' ');
    const fileStem = () => ($('name').value.trim() || 'program').replace(/[\\/:*?"<>|]/g, '_');

    $('save-p').addEventListener('click', () => download(output(), `${fileStem()}.p`, 'application/octet-stream'));
    $('save-wav').addEventListener('click', () => download(tape(0), `${fileStem()}.wav`, 'audio/wav'));
    $('save-p81').addEventListener('click', () => download(tape(1), `${fileStem()}.p81`, 'application/octet-stream'));
    $('save-tzx').addEventListener('click', () => download(tape(2), `${fileStem()}.tzx`, 'application/octet-stream'));
    $('play').addEventListener('click', () => {
        const wav = tape(0);
        if (!wav) return;
        playWav($('tape'), wav);
    });

    // ---------------------------------------------------------- the ZX81
    const machine = new Machine(api, $('screen'), $('report'), (state) => {
        $('stop').disabled = state !== 'running';
        document.body.dataset.machine = state;
    }, { paused: () => showState(true), running: () => showState(false), ended: showEnd });
    // On from a stop: the machine's next stop is a new one.
    const resume = (step) => {
        markLine(editor, 0, 'bf-run-line');
        api.machineResume(step);
        machine.paused = false;
    };
    // (in machine code, Step runs one instruction)
    $('step-line').addEventListener('click', () => resume(state.inCode ? 4 : 1));
    $('continue').addEventListener('click', () => resume(0));
    machine.buildKeyboard($('keyboard'), JSON.parse(api.keyboard()));
    machine.describe = describeScreen;

    function showTab(which) {
        state.tab = which;
        for (const [id, name] of [['tab-list', 'list'], ['tab-run', 'run']]) {
            $(id).setAttribute('aria-selected', String(which === name));
            $(id).tabIndex = which === name ? 0 : -1;
        }
        $('zx81-view').setAttribute('aria-labelledby', `tab-${which}`);
        document.body.dataset.tab = which;
        if (which === 'list') {
            if (machine.running) machine.stop();
            showPreview();
        }
    }
    $('tab-list').addEventListener('click', () => showTab('list'));
    $('tab-run').addEventListener('click', () => showTab('run'));
    // The tabs as a tab list is worked: the arrow keys (and Home, End) move
    // to the other tab and show it.
    for (const id of ['tab-list', 'tab-run']) {
        $(id).addEventListener('keydown', (e) => {
            if (!['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) return;
            e.preventDefault();
            const to = e.key === 'Home' ? 'list' : e.key === 'End' ? 'run' : state.tab === 'list' ? 'run' : 'list';
            showTab(to);
            $(`tab-${to}`).focus();
        });
    }

    function showRomState(problem) {
        const have = !!store.getItem(kRomStore);
        $('rom-state').textContent = problem || (have
            ? 'ZX81 ROM: yours, kept in this browser.'
            : 'Run needs a ZX81 ROM of your own (zx81.rom, 8 KB): it stays in this browser.');
        $('rom-button').textContent = have ? 'Another ROM file…' : 'Choose ROM file…';
        document.body.dataset.rom = have ? 'yes' : 'no';
    }
    $('rom-button').addEventListener('click', () => $('rom').click());
    $('rom').addEventListener('change', (e) => {
        const file = e.target.files[0];
        if (!file) return;
        file.arrayBuffer().then((buffer) => {
            const rom = new Uint8Array(buffer);
            const problem = useRom(rom);
            if (problem) {
                showRomState(`${file.name} is not a ZX81 ROM: ${problem}.`);
                return;
            }
            let text = '';
            for (const b of rom) text += String.fromCharCode(b);
            try { store.setItem(kRomStore, btoa(text)); } catch (err) { /* kept for this visit only */ }
            showRomState();
            buildPalette();
            showPreview();
        });
        e.target.value = '';
    });
    function storedRom() {
        const kept = store.getItem(kRomStore);
        if (!kept) return;
        const text = atob(kept);
        const rom = Uint8Array.from(text, (c) => c.charCodeAt(0));
        if (useRom(rom)) store.removeItem(kRomStore);
    }

    // Runs an image (the converted one, or an opened one) on a fresh ZX81.
    function runImage(data) {
        if (!state.romGiven) {
            showTab('run');
            showRomState('To run a program, first choose your ZX81 ROM file (zx81.rom, 8 KB).');
            $('rom-button').focus();
            return;
        }
        setImage(data);
        showTab('run');
        markLine(editor, 0, 'bf-run-line');
        setBreaks();
        const problem = machine.run(Number($('ram').value));
        $('report').textContent = problem ? `The ZX81 could not run it: ${problem}` : '';
    }
    $('run').addEventListener('click', () => {
        const data = output();
        if (data) runImage(data);
    });
    $('stop').addEventListener('click', () => {
        machine.stop();
        api.machineStop();
    });
    $('reset').addEventListener('click', () => {
        // A fresh ZX81 with no program: the image of an empty one.
        const empty = api.convert(putText('').at, 0, 0, 0, 0, 0, 0) >= 0 ? bytes() : null;
        if (empty) runImage(empty);
    });

    // ---------------------------------------------------------- opening files
    const kinds = { p: 0, p81: 1, tzx: 2, wav: 3 };
    function showOpened() {
        if (!state.opened) return;
        setImage(state.opened.data);
        const status = api.list(state.opened.name, $('list-extended').checked ? 1 : 0, $('utf8').checked ? 1 : 0);
        $('listing').textContent = api.text();
        $('list-warnings').textContent = api.warnings() + (status === 2 ? 'The listing is not exact: some lines do not convert back to the same bytes.\n' : '');
        $('edit-listing').disabled = status === 1;
        $('run-opened').disabled = status === 1;
        api.displayCodes();
        drawCodes($('display'), bytes(), state.font);
    }
    function openFile(file) {
        document.body.dataset.busy = 'yes';
        const extension = (/\.([^.]+)$/.exec(file.name) || ['', ''])[1].toLowerCase();
        $('opened-name').textContent = file.name;
        $('look').hidden = false;
        file.arrayBuffer().then((buffer) => {
            state.opened = null;
            $('listing').textContent = '';
            $('list-warnings').textContent = '';
            $('tape-report').textContent = '';
            drawCodes($('display'), new Uint8Array(0), state.font);
            if (!(extension in kinds)) {
                $('open-status').textContent = `${file.name}: this page opens .P images, .p81 or .tzx tapes and .wav recordings of tapes, and this file is none of them.`;
            } else {
                setImage(new Uint8Array(buffer));
                if (api.open(kinds[extension]) < 0) {
                    $('open-status').textContent = `${file.name}: this .${extension} file holds no ZX81 program: ${api.text()}.`;
                } else {
                    $('open-status').textContent = '';
                    $('tape-report').textContent = api.openReport();
                    currentImage();
                    state.opened = { name: file.name, data: bytes() };
                    showOpened();
                }
            }
            $('look').scrollIntoView({ block: 'nearest' });
            document.body.dataset.busy = 'no';
        });
    }
    $('open-button').addEventListener('click', () => $('open').click());
    $('open').addEventListener('change', (e) => {
        if (e.target.files[0]) openFile(e.target.files[0]);
        e.target.value = '';
    });
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
        e.preventDefault();
        if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
    });
    $('list-extended').addEventListener('change', showOpened);
    $('edit-listing').addEventListener('click', () => {
        const text = $('listing').textContent;
        offerText(text, `the listing of ${state.opened.name}`, () => {
            $('numbers').checked = true;
            $('labels').checked = false;
            $('extended').checked = $('list-extended').checked;
            $('name').value = state.opened.name.replace(/\.[^.]*$/, '');
        });
    });
    $('run-opened').addEventListener('click', () => state.opened && runImage(state.opened.data));

    // ---------------------------------------------------------- examples
    const examples = JSON.parse(api.examples());
    for (const [i, example] of examples.entries()) {
        const option = document.createElement('option');
        option.value = String(i);
        option.textContent = example.name;
        $('example').appendChild(option);
    }
    $('example').addEventListener('change', () => {
        const example = examples[Number($('example').value)];
        $('example').value = '';  // the list offers, it does not stay on one
        if (!example) return;
        offerText(example.text, `the example "${example.name}"`, () => {
            setOptions(example);
            $('name').value = example.name;
        });
    });

    // ---------------------------------------------------------- for tests
    // (only in a page built for its tests: the shipped page has none)
    if (TEST_HOOKS) window.basforgePage = {
        editor,
        machine,
        kinds: (line) => lineKinds(tokens, line),
        setText: (text) => replaceText(editor, text),
        screenText: () => api.machineRows(),
        toggleBreakpoint: (line) => toggleBreakpoint(editor, line),
    };

    storedRom();
    showRomState();
    buildPalette();
    showTab('list');
    update();
    document.body.dataset.busy = 'no';
    document.body.dataset.ready = 'yes';
});
