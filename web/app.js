// The page: editor, options and buttons around the module.  All ZX81 work
// (conversion, checking, listing, patching, tapes) happens in the module;
// this file only moves text and bytes between it and the page.
'use strict';

const $ = (id) => document.getElementById(id);

createBasforge().then((bf) => {
    const api = {
        convert: bf.cwrap('bf_convert', 'number', ['string', 'number', 'number', 'number', 'number', 'number', 'number']),
        check: bf.cwrap('bf_check', 'string', ['string', 'number', 'number', 'number', 'number', 'number', 'number']),
        text: bf.cwrap('bf_text', 'string', []),
        warnings: bf.cwrap('bf_warnings', 'string', []),
        bytesAt: bf.cwrap('bf_bytes', 'number', []),
        bytesSize: bf.cwrap('bf_bytes_size', 'number', []),
        imageBuffer: bf.cwrap('bf_image_buffer', 'number', ['number']),
        patch: bf.cwrap('bf_patch', 'number', ['number', 'number']),
        tape: bf.cwrap('bf_tape', 'number', ['number', 'string']),
        list: bf.cwrap('bf_list', 'number', ['string', 'number', 'number']),
        screen: bf.cwrap('bf_screen', 'string', []),
        examples: bf.cwrap('bf_examples', 'string', []),
    };
    const bytes = () => bf.HEAPU8.slice(api.bytesAt(), api.bytesAt() + api.bytesSize());
    const utf8Length = (s) => new TextEncoder().encode(s).length;

    // ---------------------------------------------------------- writing
    const program = $('program');
    let image = null;  // the last converted image's bytes, or null

    function options() {
        return [$('labels').checked ? 1 : 0, Number($('start').value) || 0, Number($('step').value) || 0,
                $('extended').checked ? 1 : 0, $('utf8').checked ? 1 : 0];
    }

    function showLineNumbers() {
        const lines = program.value.split('\n').length;
        $('gutter').textContent = Array.from({ length: lines }, (_, i) => i + 1).join('\n');
        $('gutter').scrollTop = program.scrollTop;
    }

    function goToLine(line, column) {
        const lines = program.value.split('\n');
        let at = 0;
        for (let i = 0; i < line - 1 && i < lines.length; ++i) at += lines[i].length + 1;
        const end = at + (lines[line - 1] || '').length;
        program.focus();
        program.setSelectionRange(Math.min(at + Math.max(column - 1, 0), end), end);
        program.scrollTop = Math.max(0, (line - 3) * parseFloat(getComputedStyle(program).lineHeight));
    }

    function convert() {
        const text = program.value;
        const length = utf8Length(text);
        const opts = options();
        const started = performance.now();
        const size = api.convert(text, length, ...opts);
        const ms = performance.now() - started;
        window.basforgeTiming = { bytes: length, ms };
        image = size >= 0 ? bytes() : null;
        const failure = size < 0 ? api.text() : '';

        // Every problem, each a link to its line; basforge's own message
        // first when the check does not place it.
        const problems = JSON.parse(api.check(text, length, ...opts));
        const list = $('messages');
        list.textContent = '';
        if (failure && !problems.some((p) => p.kind === 'error')) problems.unshift({ line: 0, column: 0, kind: 'error', message: failure.trim() });
        for (const p of problems) {
            const item = document.createElement('li');
            item.className = p.kind;
            item.textContent = (p.line ? `line ${p.line}, column ${p.column}: ` : '') + `${p.kind}: ${p.message}`;
            if (p.line) item.addEventListener('click', () => goToLine(p.line, p.column));
            list.appendChild(item);
        }
        $('status').textContent = image
            ? `${image.length} bytes of image, converted in ${ms.toFixed(1)} ms`
            : 'no image: ' + failure.trim();
        for (const id of ['save-p', 'play', 'save-wav', 'save-p81', 'save-tzx']) $(id).disabled = !image;
        document.body.dataset.busy = 'no';
    }

    // Conversion waits for a pause in typing; the body's data-busy says
    // whether one is due (tests wait on it).
    let pending = 0;
    function convertSoon() {
        showLineNumbers();
        clearTimeout(pending);
        document.body.dataset.busy = 'yes';
        pending = setTimeout(convert, 120);
    }
    program.addEventListener('input', convertSoon);
    program.addEventListener('scroll', () => { $('gutter').scrollTop = program.scrollTop; });
    for (const id of ['numbers', 'labels', 'start', 'step', 'extended', 'utf8']) $(id).addEventListener('change', convert);

    // ---------------------------------------------------------- getting it onto a machine
    // The converted image with the chosen auto-run line and display, or null
    // with the reason in the status line.
    function output() {
        if (!image) return null;
        bf.HEAPU8.set(image, api.imageBuffer(image.length));
        const autorun = $('autorun').value === '' ? -1 : Number($('autorun').value);
        if (api.patch(autorun, $('collapse').checked ? 1 : 0) < 0) {
            $('status').textContent = api.text().trim();
            return null;
        }
        return bytes();
    }

    function tape(format) {
        if (!output()) return null;
        if (api.tape(format, $('tapename').value) < 0) {
            $('status').textContent = api.text().trim();
            return null;
        }
        return bytes();
    }

    function download(data, name, type) {
        if (!data) return;
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([data], { type }));
        link.download = name;
        document.body.appendChild(link);
        link.click();
        link.remove();
    }
    const stem = () => ($('tapename').value || 'program').toLowerCase().replace(/[^a-z0-9_-]/g, '_');
    $('save-p').addEventListener('click', () => download(output(), `${stem()}.p`, 'application/octet-stream'));
    $('save-wav').addEventListener('click', () => download(tape(0), `${stem()}.wav`, 'audio/wav'));
    $('save-p81').addEventListener('click', () => download(tape(1), `${stem()}.p81`, 'application/octet-stream'));
    $('save-tzx').addEventListener('click', () => download(tape(2), `${stem()}.tzx`, 'application/octet-stream'));
    $('play').addEventListener('click', () => {
        const wav = tape(0);
        if (!wav) return;
        const player = $('tape');
        player.hidden = false;
        player.src = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
        player.play().catch(() => {});
    });

    // ---------------------------------------------------------- looking at an image
    let opened = null;
    function showImage() {
        if (!opened) return;
        bf.HEAPU8.set(opened.data, api.imageBuffer(opened.data.length));
        const status = api.list(opened.name, $('list-extended').checked ? 1 : 0, $('utf8').checked ? 1 : 0);
        $('listing').textContent = api.text();
        $('list-warnings').textContent = api.warnings() + (status === 2 ? 'basforge-list: the listing is not exact (status 2)\n' : '');
        $('edit-listing').disabled = status === 1;
        const screen = $('screen');
        screen.textContent = '';
        for (const row of JSON.parse(api.screen()).slice(0, 24)) {
            const line = document.createElement('div');
            for (const [character, inverse] of row) {
                const cell = document.createElement('span');
                cell.textContent = character;
                if (inverse) cell.className = 'inv';
                line.appendChild(cell);
            }
            screen.appendChild(line);
        }
    }
    function openFile(file) {
        document.body.dataset.busy = 'yes';
        file.arrayBuffer().then((buffer) => {
            opened = { name: file.name, data: new Uint8Array(buffer) };
            showImage();
            document.body.dataset.busy = 'no';
        });
    }
    $('open').addEventListener('change', (e) => e.target.files[0] && openFile(e.target.files[0]));
    $('list-extended').addEventListener('change', showImage);
    const drop = $('drop');
    drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
        e.preventDefault();
        drop.classList.remove('over');
        if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
    });
    $('edit-listing').addEventListener('click', () => {
        program.value = $('listing').textContent;
        $('numbers').checked = true;
        $('extended').checked = $('list-extended').checked;
        convertSoon();
    });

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
        if (!example) return;
        program.value = example.text;
        $('labels').checked = example.labels;
        $('numbers').checked = !example.labels;
        $('start').value = example.start;
        $('step').value = example.step;
        $('extended').checked = example.extended;
        $('utf8').checked = example.utf8;
        $('tapename').value = example.name.toUpperCase();
        convertSoon();
    });

    showLineNumbers();
    convert();
    document.body.dataset.ready = 'yes';
});
