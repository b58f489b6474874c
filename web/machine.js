// The ZX81 in the page: the module's machine run at 50 frames a second,
// each picture its video makes drawn as it is, the PC keyboard and a
// clickable ZX81 keyboard as its keys.
import { drawPicture } from './screen.js';

// PC keys that are ZX81 keys by name; any other key that types one
// character gives the ZX81 key of that character, with SHIFT where the ZX81
// has it on SHIFT ("A" is the A key, `+' SHIFT and K).  The PC's own Shift
// is not the ZX81's: the clickable keyboard's SHIFT is, for the rest.
const kNamedKeys = {
    Enter: 'NEWLINE', Backspace: 'RUBOUT', ArrowLeft: 'LEFT', ArrowRight: 'RIGHT', ArrowUp: 'UP',
    ArrowDown: 'DOWN', ' ': 'SPACE',
};

// The ZX81's keyboard as it looks: each key's legend and what it is.
const kRows = [
    '1234567890'.split(''),
    'QWERTYUIOP'.split(''),
    [...'ASDFGHJKL'.split(''), 'NEWLINE'],
    ['SHIFT', ...'ZXCVBNM.'.split(''), 'SPACE'],
];

// The machine's pictures: 320 by 240 pixels, a border around the 256 by 192
// of the display; a frame without a picture is all grey.
const kPictureWidth = 320, kPictureHeight = 240, kNoPicture = 128;

// A key stays down at least this many frames, so that the ROM's scan of
// the keyboard sees even the quickest press.
const kLeastFrames = 4;

export class Machine {
    // debug: {paused(), running(), ended(report)}: the program stopped before
    // a line, runs (called a few times a second), came to its report.
    constructor(api, canvas, report, onState, debug = { paused() {}, running() {}, ended() {} }) {
        this.api = api;
        this.canvas = canvas;
        this.report = report;
        this.onState = onState;  // called with 'running', 'stopped' or 'off'
        this.debug = debug;
        this.describe = null;      // called with the screen's rows as text when they change
        this.rows = '';
        this.paused = false;
        this.running = false;
        this.frames = 0;           // frames run since the start
        this.frameMs = [];         // the time each frame took, the latest ones
        this.held = new Map();     // key name -> {frame it went down, up asked}
        this.lastTime = 0;
        this.owed = 0;
        this.tick = this.tick.bind(this);
        canvas.addEventListener('keydown', (e) => this.pcKey(e, true));
        canvas.addEventListener('keyup', (e) => this.pcKey(e, false));
    }

    // Switches on and runs the current image; '' or why it could not.
    run(ramKb) {
        const result = this.api.machineRun(ramKb);
        if (result < 0) {
            this.stop();
            return this.api.text();
        }
        this.start();
        return '';
    }

    start() {
        this.running = true;
        this.frames = 0;
        this.blankFrames = 0;
        this.frameMs = [];
        this.lastTime = performance.now();
        this.owed = 0;
        this.onState('running');
        this.canvas.focus();
        requestAnimationFrame(this.tick);
    }

    stop() {
        this.running = false;
        this.releaseAll();
        this.onState('stopped');
    }

    // Frames are run as ZX81 time passes: 50 a second, whatever the
    // display's refresh rate; never more than five at once after a pause.
    tick(now) {
        if (!this.running) return;
        this.owed = Math.min(this.owed + (now - this.lastTime) / 20, 5);
        this.lastTime = now;
        while (this.owed >= 1) {
            this.owed -= 1;
            this.frame();
        }
        requestAnimationFrame(this.tick);
    }

    // One 50th of a second of the ZX81, and the picture it shows: the last
    // one its video made (grey where a frame had no picture, as in FAST mode
    // at work).
    frame() {
        const started = performance.now();
        const shown = this.api.machineFrame();
        if (shown < 0) return;
        // Stopped before a line, or on again; the report at the end.
        if ((shown === 2) !== this.paused) {
            this.paused = shown === 2;
            if (this.paused) this.debug.paused();
        } else if (!this.paused && shown === 1 && this.frames % 10 === 0) {
            this.debug.running();
        }
        if (shown === 3 && this.shown !== 3) this.debug.ended(this.api.machineReport());
        this.shown = shown;
        ++this.frames;
        for (const [key, h] of this.held) {
            if (h.up && this.frames - h.down >= kLeastFrames) {
                this.api.machineKey(key, 0);
                this.held.delete(key);
            }
        }
        const { count, pixels } = this.api.machinePicture();
        if (count !== this.pictures) {
            this.pictures = count;
            if (pixels[0] === kNoPicture) this.blankFrames = (this.blankFrames || 0) + 1;
            drawPicture(this.canvas, pixels, kPictureWidth, kPictureHeight);
        }
        // The screen's text for those who cannot see it, a few times a second
        // and only when it changed.
        if (this.describe && this.frames % 10 === 0) {
            const rows = this.api.machineRows();
            if (rows !== this.rows) this.describe(this.rows = rows);
        }
        const report = shown === 3 && this.api.machineReport() ? `report ${this.api.machineReport()}` : '';
        if (this.report.textContent !== report) this.report.textContent = report;
        this.frameMs.push(performance.now() - started);
        if (this.frameMs.length > 500) this.frameMs.shift();
    }

    press(key) {
        if (!this.running || this.held.has(key)) return;
        if (this.api.machineKey(key, 1) === 0) this.held.set(key, { down: this.frames, up: false });
    }

    release(key) {
        const h = this.held.get(key);
        if (h) h.up = true;
    }

    releaseAll() {
        for (const key of this.held.keys()) this.api.machineKey(key, 0);
        this.held.clear();
    }

    // The PC keyboard, while the screen has the focus.
    pcKey(e, down) {
        if (e.ctrlKey || e.altKey || e.metaKey || e.key === 'Tab') return;
        const key = kNamedKeys[e.key] || (e.key.length === 1 ? e.key : '');
        if (!key) return;
        e.preventDefault();
        // A key goes up as the key it went down as, whatever SHIFT did since.
        this.pcDown = this.pcDown || new Map();
        if (down) {
            if (e.repeat) return;
            this.pcDown.set(e.code, key);
            this.press(key);
        } else {
            this.release(this.pcDown.get(e.code) || key);
            this.pcDown.delete(e.code);
        }
    }

    // The clickable keyboard, each key with its legends (legends: the
    // module's bf_keyboard): a key is down while the pointer holds it, or
    // Enter or Space; SHIFT stays down until the next key has been pressed.
    buildKeyboard(parent, legends) {
        let shiftLatched = false;
        const shiftButton = () => parent.querySelector('[data-key="SHIFT"]');
        for (const row of kRows) {
            const line = document.createElement('div');
            for (const key of row) {
                const button = document.createElement('button');
                button.type = 'button';
                button.dataset.key = key;
                const legend = legends[key] || {};
                const part = (cls, text) => {
                    const span = document.createElement('span');
                    span.className = cls;
                    span.textContent = text;
                    button.appendChild(span);
                };
                part('shifted', legend.shifted || '');
                part('main', key === 'NEWLINE' ? 'NEW LINE' : key);
                part('keyword', legend.keyword || legend.function || '');
                // All it gives, its function among it, said when asked.
                const gives = [];
                if (legend.keyword) gives.push(`keyword ${legend.keyword}`);
                if (legend.shifted) gives.push(`with SHIFT ${legend.shifted}`);
                if (legend.function) gives.push(`after FUNCTION ${legend.function}`);
                if (gives.length) button.title = gives.join(', ');
                if (key === 'SHIFT') button.setAttribute('aria-pressed', 'false');
                const down = () => {
                    if (key === 'SHIFT') {
                        shiftLatched = !shiftLatched;
                        button.classList.toggle('down', shiftLatched);
                        button.setAttribute('aria-pressed', String(shiftLatched));
                        if (shiftLatched) this.press('SHIFT');
                        else this.release('SHIFT');
                        return;
                    }
                    this.press(key);
                    button.classList.add('down');
                };
                const up = (focusScreen) => {
                    if (key === 'SHIFT' || !button.classList.contains('down')) return;
                    button.classList.remove('down');
                    this.release(key);
                    if (shiftLatched) {
                        shiftLatched = false;
                        this.release('SHIFT');
                        shiftButton().classList.remove('down');
                        shiftButton().setAttribute('aria-pressed', 'false');
                    }
                    if (focusScreen) this.canvas.focus();
                };
                button.addEventListener('pointerdown', (e) => {
                    e.preventDefault();
                    down();
                });
                button.addEventListener('pointerup', () => up(true));
                button.addEventListener('pointerleave', () => up(true));
                // From the PC's keyboard the focus stays on the key.
                button.addEventListener('keydown', (e) => {
                    if (e.key !== 'Enter' && e.key !== ' ') return;
                    e.preventDefault();
                    if (!e.repeat) down();
                });
                button.addEventListener('keyup', (e) => {
                    if (e.key !== 'Enter' && e.key !== ' ') return;
                    e.preventDefault();
                    up(false);
                });
                line.appendChild(button);
            }
            parent.appendChild(line);
        }
    }
}
