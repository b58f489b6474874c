// basforge-lsp driven by a protocol client from npm (vscode-jsonrpc, the
// one VS Code's own client is built on): open files, receive their problems,
// hover, jump to a line and a label, complete, rename, format and renumber;
// the formatted text converts to the same image, and the renumbered program
// runs on basforge-run's ZX81 to the same screen and report code.
//   node lsp_client_test.js BASFORGE-LSP BASFORGE BASFORGE-RUN ROM
"use strict";
const assert = require("assert");
const cp = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const rpc = require("vscode-jsonrpc/node");

const [lsp, basforge, runner, findRom] = process.argv.slice(2);
const found = cp.spawnSync(findRom, { encoding: "utf8" });
const rom = found.stdout.trim();

const numbered = '10 PRINT "SCORE";S\n20 GOTO 100\n30 PRNT 1\n40 LET S=S+1\n100 GOSUB 200\n110 STOP\n200 PRINT "DONE"\n210 RETURN\n';
const labels = "# basforge -l\n@loop: PRINT 1\nGOTO @loop\n";

async function main() {
    const server = cp.spawn(lsp, [], { stdio: ["pipe", "pipe", "inherit"] });
    const connection = rpc.createMessageConnection(
        new rpc.StreamMessageReader(server.stdout),
        new rpc.StreamMessageWriter(server.stdin)
    );
    const problems = {};
    const waiting = {};
    connection.onNotification("textDocument/publishDiagnostics", (params) => {
        problems[params.uri] = params.diagnostics;
        if (waiting[params.uri]) waiting[params.uri]();
    });
    connection.onRequest("workspace/applyEdit", () => ({ applied: true }));
    connection.listen();
    const opened = (uri, text) =>
        new Promise((resolve) => {
            waiting[uri] = resolve;
            connection.sendNotification("textDocument/didOpen", {
                textDocument: { uri, languageId: "basforge", version: 1, text },
            });
        });
    const at = (uri, line, character) => ({ textDocument: { uri }, position: { line, character } });

    const init = await connection.sendRequest("initialize", { processId: null, rootUri: null, capabilities: {} });
    assert.ok(init.capabilities.hoverProvider && init.capabilities.renameProvider);

    // Problems: the ZX81's refusal of line 30, at its place.
    await opened("file:///a.bas", numbered);
    const a = problems["file:///a.bas"];
    assert.strictEqual(a.length, 1, JSON.stringify(a));
    assert.strictEqual(a[0].range.start.line, 2);
    assert.match(a[0].message, /the ZX81 refuses this line here: expected a statement keyword/);

    // Hover, a jump to a line, completion.
    const hover = await connection.sendRequest("textDocument/hover", at("file:///a.bas", 1, 4));
    assert.match(hover.contents.value, /GOTO line/);
    const line = await connection.sendRequest("textDocument/definition", at("file:///a.bas", 1, 9));
    assert.strictEqual(line.range.start.line, 4);
    // Completion by place: statements at a statement's start, lines after a jump.
    const items = await connection.sendRequest("textDocument/completion", at("file:///a.bas", 3, 3));
    assert.ok(items.some((i) => i.label === "GOSUB") && !items.some((i) => i.label === "200"));
    const targets = await connection.sendRequest("textDocument/completion", at("file:///a.bas", 4, 10));
    assert.ok(targets.some((i) => i.label === "200") && !targets.some((i) => i.label === "GOSUB"));

    // Labels mode from the first line: a jump to a label, and a rename.
    await opened("file:///b.bas", labels);
    assert.strictEqual(problems["file:///b.bas"].length, 0);
    const label = await connection.sendRequest("textDocument/definition", at("file:///b.bas", 2, 7));
    assert.strictEqual(label.range.start.line, 1);
    const rename = await connection.sendRequest("textDocument/rename", { ...at("file:///b.bas", 2, 7), newName: "again" });
    assert.strictEqual(rename.changes["file:///b.bas"].length, 2);

    // Formatting: the same image.
    const sloppy = '10 print  "x";a\n20 goto 10\n';
    await opened("file:///c.bas", sloppy);
    const format = await connection.sendRequest("textDocument/formatting", {
        textDocument: { uri: "file:///c.bas" },
        options: { tabSize: 4, insertSpaces: true },
    });
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "basforge-lsp-"));
    const image = (name, text) => {
        fs.writeFileSync(path.join(dir, name + ".bas"), text);
        cp.execFileSync(basforge, ["-o", path.join(dir, name + ".p"), path.join(dir, name + ".bas")]);
        return fs.readFileSync(path.join(dir, name + ".p"));
    };
    assert.strictEqual(format[0].newText, '10 PRINT "X";A\n20 GOTO 10\n');
    assert.ok(image("sloppy", sloppy).equals(image("formatted", format[0].newText)));

    // Renumbering: the program runs as it did.
    const renumbered = await connection.sendRequest("workspace/executeCommand", {
        command: "basforge.renumber",
        arguments: ["file:///a.bas", 1000, 5],
    });
    const text = renumbered.changes["file:///a.bas"][0].newText;
    assert.match(text, /^1000 PRINT/);
    assert.match(text, /GOSUB 1030\n/);
    if (rom) {
        // Without the refused line, which stops both at once.
        const runs = (name, program) => {
            image(name, program);
            const r = cp.spawnSync(runner, ["--rom", rom, path.join(dir, name + ".p")], { encoding: "utf8" });
            return [r.status, r.stdout.replace(/\/\d+\n$/, "")];
        };
        const good = numbered.replace("30 PRNT 1\n", "");
        await opened("file:///d.bas", good);
        const again = await connection.sendRequest("workspace/executeCommand", {
            command: "basforge.renumber",
            arguments: ["file:///d.bas", 1000, 5],
        });
        assert.deepStrictEqual(runs("before", good), runs("after", again.changes["file:///d.bas"][0].newText));
    } else {
        console.log(found.stderr.trim() + ": the run of the renumbered program is skipped");
    }

    await connection.sendRequest("shutdown");
    connection.sendNotification("exit");
    fs.rmSync(dir, { recursive: true, force: true });
    await new Promise((resolve) => server.on("exit", resolve));
    console.log("basforge-lsp: every request answered as expected");
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
