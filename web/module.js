// The page's connection to its WebAssembly module: its calls by name, each
// given the state the module made for the page (bf_new); text and bytes
// through the module's heap, never its stack; and a module that traps (a
// fault of ours) replaced by a fresh one, every call then going to it.

// Program text goes to the module only up to a bound far past any ZX81
// program's text.
export const kMostText = 4 << 20;

export class Module {
    // first: the module made; create makes a fresh one.
    constructor(first, create) {
        this.bf = first;
        this.create = create;
        this.restarting = false;
        this.pages = new WeakMap();
        this.encoder = new TextEncoder();
        const w = (name, ret, args) => {
            let made = null, of = null;
            return (...a) => {
                if (of !== this.bf) made = this.bf.cwrap(name, ret, ['number', ...args]), of = this.bf;
                return made(this.page(), ...a);
            };
        };
        this.api = {
            textBuffer: w('bf_text_buffer', 'number', ['number']),
            convert: w('bf_convert', 'number', ['number', 'number', 'number', 'number', 'number', 'number', 'number']),
            check: w('bf_check', 'string', ['number', 'number', 'number', 'number', 'number', 'number', 'number']),
            text: w('bf_text', 'string', []),
            warnings: w('bf_warnings', 'string', []),
            bytesAt: w('bf_bytes', 'number', []),
            bytesSize: w('bf_bytes_size', 'number', []),
            imageBuffer: w('bf_image_buffer', 'number', ['number']),
            patch: w('bf_patch', 'number', ['number', 'number']),
            tape: w('bf_tape', 'number', ['number', 'string']),
            list: w('bf_list', 'number', ['string', 'number', 'number']),
            open: w('bf_open', 'number', ['number']),
            openReport: w('bf_open_report', 'string', []),
            listedCodes: w('bf_listed_codes', 'number', ['number', 'number']),
            displayCodes: w('bf_display_codes', 'number', []),
            examples: w('bf_examples', 'string', []),
            keywords: w('bf_keywords', 'string', []),
            characters: w('bf_characters', 'string', []),
            failure: w('bf_failure', 'string', []),
            spelling: w('bf_spelling', 'string', ['number', 'number']),
            romBuffer: w('bf_rom_buffer', 'number', ['number']),
            romCheck: w('bf_rom_check', 'number', []),
            machineRun: w('bf_machine_run', 'number', ['number']),
            machineFrame: w('bf_machine_frame', 'number', []),
            machineKey: w('bf_machine_key', 'number', ['string', 'number']),
            machineReport: w('bf_machine_report', 'string', []),
            machineStop: w('bf_machine_stop', null, []),
            machineRows: w('bf_machine_rows', 'string', []),
            machineBreaks: w('bf_machine_breaks', null, ['string']),
            machineResume: w('bf_machine_resume', null, ['number']),
            machineState: w('bf_machine_state', 'string', []),
            header: w('bf_header', 'string', ['number', 'number']),
            keyboard: w('bf_keyboard', 'string', []),
            lineNumbers: w('bf_line_numbers', 'string', ['number', 'number', 'number', 'number', 'number', 'number', 'number']),
        };
        const api = this.api;
        const machineDisplay = w('bf_machine_display', 'number', []);
        api.machineDisplay = () => (machineDisplay(), this.bytes());
        const machinePicture = w('bf_machine_picture', 'number', []);
        api.machinePicture = () => ({ count: machinePicture(), pixels: this.bytes() });
        api.currentImage = w('bf_current_image', 'number', []);
    }

    // The module's state for the page, made once for each module.
    page() {
        if (!this.pages.has(this.bf)) this.pages.set(this.bf, this.bf.cwrap('bf_new', 'number', [])());
        return this.pages.get(this.bf);
    }

    // The bytes result of the last call, as a copy.
    bytes() {
        const at = this.api.bytesAt();
        return this.bf.HEAPU8.slice(at, at + this.api.bytesSize());
    }

    // Bytes into a buffer the module gives (at = buffer(size)).
    put(data, buffer) {
        this.bf.HEAPU8.set(data, buffer(data.length));
    }

    // The text into the module's text buffer: {at, length}, or tooLong.
    putText(text) {
        const encoded = this.encoder.encode(text);
        if (encoded.length > kMostText) return { at: 0, length: encoded.length, tooLong: true };
        const at = this.api.textBuffer(encoded.length);
        this.bf.HEAPU8.set(encoded, at);
        return { at, length: encoded.length, tooLong: false };
    }

    // A trap of the module: a fresh module takes its place and then(), once
    // it is ready, gives back what the page had given (true when error was
    // a trap).
    recover(error, then) {
        if (!(error instanceof WebAssembly.RuntimeError)) return false;
        if (this.restarting) return true;
        this.restarting = true;
        this.create().then((fresh) => {
            this.bf = fresh;
            this.restarting = false;
            then();
        });
        return true;
    }
}
