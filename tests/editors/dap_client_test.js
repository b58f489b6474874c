// basforge-dap through a real Debug Adapter Protocol client from npm
// (@vscode/debugadapter-testsupport's DebugClient), a whole session as an
// editor runs it: launch, a breakpoint on a text line (labels mode too),
// the stopped event, the call stack with its GOSUB, the scopes and their
// variables, a step, continue to the error report, and the end; then
// machine code beside BASIC as VS Code's disassembly view and memory
// inspector ask for it.
//   node dap_client_test.js BASFORGE-DAP FIND-ROM
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const [adapter, findRom] = process.argv.slice(2);
const found = require('child_process').spawnSync(findRom, { encoding: 'utf8' });
const rom = found.stdout.trim();
if (!rom) {
    console.log(`${found.stderr.trim()}: the test is skipped`);
    process.exit(0);
}

let failed = 0, finished = false;
// A session that stops answering leaves node nothing to wait for: that is a
// failure, not a pass.
process.on('exit', () => {
    if (!finished) {
        console.log('FAIL the session did not finish');
        process.exitCode = 1;
    }
});
function check(ok, what) {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) ++failed;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'basforge-dap-'));
// Labels mode from the file's own first line: the text lines are not the
// program's line numbers.
const program = path.join(dir, 'game.bas');
fs.writeFileSync(program, [
    '# basforge -l -s 100 -i 10',
    'LET A=1',
    'FOR I=1 TO 3',
    'GOSUB @twice',
    'NEXT I',
    'LET B$="DONE"',
    'PRINT B$;A',
    'PRINT 1/0',
    '@twice:',
    'LET A=A*2',
    'RETURN',
    '',
].join('\n'));

async function main() {
    const dc = new DebugClient(adapter, '--stdio', 'basforge');
    await dc.start();
    try {
        const initialized = dc.waitForEvent('initialized');
        await dc.initializeRequest({ adapterID: 'basforge', linesStartAt1: true, columnsStartAt1: true, pathFormat: 'path' });
        await initialized;
        await dc.launchRequest({ program, rom });
        // A breakpoint on the subroutine's first statement, text line 10 (line 170).
        const set = await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [{ line: 10 }] });
        check(set.body.breakpoints[0].verified && set.body.breakpoints[0].line === 10, 'the breakpoint is set on text line 10');
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        const event = await stopped;
        check(event.body.reason === 'breakpoint', `it stops there (${event.body.reason})`);

        const stack = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        check(stack.length === 2, `the stack has the line and its GOSUB (${stack.map((f) => f.name).join(', ')})`);
        check(stack[0].line === 10 && stack[0].name === 'line 170', `the top is text line 10, line 170 (${stack[0].name}, ${stack[0].line})`);
        check(stack[1].line === 4 && stack[1].name === 'GOSUB at line 120', `under it the GOSUB, text line 4 (${stack[1].name}, ${stack[1].line})`);

        const scopes = (await dc.scopesRequest({ frameId: stack[0].id })).body.scopes;
        check(scopes.map((s) => s.name).join(',') === 'Variables,Arrays,FOR loops,Registers', 'four scopes, the registers last');
        const simple = (await dc.variablesRequest({ variablesReference: scopes[0].variablesReference })).body.variables;
        check(simple.some((v) => v.name === 'A' && v.value === '1'), `A is 1 (${JSON.stringify(simple)})`);
        const loops = (await dc.variablesRequest({ variablesReference: scopes[2].variablesReference })).body.variables;
        check(loops.length === 1 && loops[0].name === 'I' && loops[0].value.startsWith('1 TO 3 STEP 1'), `the FOR loop of I (${JSON.stringify(loops)})`);

        // A step: the next line, the RETURN.
        const stepped = dc.waitForEvent('stopped');
        await dc.nextRequest({ threadId: 1 });
        check((await stepped).body.reason === 'step', 'a step stops at the next line');
        const after = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        check(after[0].line === 11, `the RETURN, text line 11 (${after[0].line})`);

        // Without breakpoints, on to the error, its report and the screen.
        await dc.setBreakpointsRequest({ source: { path: program }, breakpoints: [] });
        const outputs = [];
        dc.on('output', (e) => outputs.push(e.body.output));
        const error = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        const report = await error;
        check(report.body.reason === 'exception' && report.body.text === 'report 6/160', `it stops at the error (${report.body.text})`);
        check(outputs.some((o) => o.startsWith('DONE8\n')), 'the screen comes as output');
        const last = (await dc.variablesRequest({ variablesReference: scopes[0].variablesReference })).body.variables;
        check(last.some((v) => v.name === 'B$' && v.value === '"DONE"'), 'B$ holds "DONE"');

        const terminated = dc.waitForEvent('terminated');
        await dc.continueRequest({ threadId: 1 });
        await terminated;
        check(outputs.some((o) => o === 'report 6/160\n'), 'and the report at the end');
    } finally {
        await dc.stop();
    }
    // Machine code in a REM: a step into its USR, an instruction breakpoint,
    // a step by instruction, the registers, the disassembly and the memory.
    // (the routine at 0x4082, its loop at 0x4087, the USR on text line 14)
    const sum = path.join(dir, 'sum.bas');
    fs.copyFileSync(path.join(__dirname, '..', 'fixtures', 'usr-sum.bas'), sum);
    const mc = new DebugClient(adapter, '--stdio', 'basforge');
    await mc.start();
    try {
        const caps = (await mc.initializeRequest({ adapterID: 'basforge' })).body;
        check(caps.supportsDisassembleRequest && caps.supportsReadMemoryRequest && caps.supportsInstructionBreakpoints &&
              caps.supportsSteppingGranularity, 'it offers the disassembly, memory and instruction breakpoints');
        await mc.launchRequest({ program: sum, rom });
        await mc.setBreakpointsRequest({ source: { path: sum }, breakpoints: [{ line: 14 }] });
        const entered = mc.waitForEvent('stopped');
        await mc.configurationDoneRequest();
        await entered;
        const into = mc.waitForEvent('stopped');
        await mc.stepInRequest({ threadId: 1 });
        await into;
        let frames = (await mc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        check(frames[0].instructionPointerReference === '0x4082' && frames[1].line === 14,
              `a step into the USR stops at its first instruction, over the BASIC line (${frames.map((f) => f.name).join(', ')})`);
        await mc.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: '0x4087' }] });
        const broke = mc.waitForEvent('stopped');
        await mc.continueRequest({ threadId: 1 });
        check((await broke).body.reason === 'instruction breakpoint', 'it stops at the instruction breakpoint');
        const step = mc.waitForEvent('stopped');
        await mc.nextRequest({ threadId: 1, granularity: 'instruction' });
        await step;
        frames = (await mc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        check(frames[0].name === '0x4088 LD D,0x00', `a step by instruction (${frames[0].name})`);
        const regs = (await mc.variablesRequest({ variablesReference: 4 })).body.variables;
        const de = regs.find((v) => v.name === 'DE');
        check(de !== undefined && de.value.slice(4, 6) === '64', `E holds B's 100, 0x64 (${de && de.value})`);
        const code = (await mc.customRequest('disassemble', { memoryReference: '0x4082', instructionCount: 3 })).body.instructions;
        check(code.map((i) => i.instruction).join('; ') === 'LD HL,0x0000; LD B,0x64; LD E,B', `the disassembly (${JSON.stringify(code)})`);
        const memory = (await mc.customRequest('readMemory', { memoryReference: '0x4082', count: 3 })).body;
        check(Buffer.from(memory.data, 'base64').toString('hex') === '210000', `the memory (${memory.data})`);
    } finally {
        await mc.stop();
    }

    // A program basforge refuses is refused at launch, with its words; so
    // is a device given as the program or the ROM (read only as far as a
    // bound, not for ever).
    const bad = path.join(dir, 'bad.bas');
    fs.writeFileSync(bad, 'PRINT 1\n');
    const refusals = [
        [{ program: bad, rom }, 'bad.bas: line 1', 'a text basforge refuses'],
    ];
    if (fs.existsSync('/dev/zero')) {
        refusals.push([{ program: '/dev/zero', rom }, '/dev/zero: not a file of program text', 'an endless program']);
        refusals.push([{ program, rom: '/dev/zero' }, '/dev/zero: more than 1048576 bytes, too many for a ROM', 'an endless ROM']);
    }
    for (const [args, words, what] of refusals) {
        const dc2 = new DebugClient(adapter, '--stdio', 'basforge');
        await dc2.start();
        try {
            await dc2.initializeRequest({ adapterID: 'basforge' });
            let refused = '';
            await dc2.launchRequest(args).catch((e) => { refused = e.message; });
            check(refused.includes(words), `${what} is refused at launch (${refused})`);
        } finally {
            await dc2.stop();
        }
    }
}

main().then(() => {
    finished = true;
    fs.rmSync(dir, { recursive: true, force: true });
    console.log(failed ? `${failed} failed` : 'all passed');
    process.exit(failed ? 1 : 0);
}, (e) => {
    finished = true;
    console.log(`FAIL ${e.stack || e}`);
    process.exit(1);
});
