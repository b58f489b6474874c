// The VS Code extension packs into a .vsix with what it needs to run (its
// language client among it), claims only basforge's files, and starts
// basforge-lsp for them with the settings' options.
//   node vsix_test.js EDITORS/vscode
"use strict";
const assert = require("assert");
const cp = require("child_process");
const fs = require("fs");
const Module = require("module");
const os = require("os");
const path = require("path");
const yauzl = require("yauzl");

const extension = path.resolve(process.argv[2]);

async function entries(vsix) {
    return new Promise((resolve, reject) => {
        yauzl.open(vsix, { lazyEntries: true }, (error, zip) => {
            if (error) return reject(error);
            const names = [];
            zip.on("entry", (entry) => {
                names.push(entry.fileName);
                zip.readEntry();
            });
            zip.on("end", () => resolve(names));
            zip.readEntry();
        });
    });
}

async function main() {
    // What it claims: .zx81, and files whose first line is a basforge comment.
    const manifest = JSON.parse(fs.readFileSync(path.join(extension, "package.json"), "utf8"));
    const language = manifest.contributes.languages[0];
    assert.deepStrictEqual(language.extensions, [".zx81"]);
    const firstLine = new RegExp(language.firstLine);
    assert.ok(firstLine.test("# a game") && firstLine.test("#!sysvar FRAMES 0") && !firstLine.test("#include \"x.bi\""));

    // The package, from a copy (vsce writes nothing into the kit).
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "basforge-vsix-"));
    const copy = path.join(dir, "basforge");
    fs.cpSync(extension, copy, { recursive: true });
    const vsce = path.join(__dirname, "node_modules", ".bin", "vsce");
    const vsix = path.join(dir, "basforge.vsix");
    // (The project has no public repository address yet for the manifest.)
    const said = cp.execFileSync(vsce, ["package", "--allow-missing-repository", "-o", vsix], {
        cwd: copy,
        stdio: ["ignore", "pipe", "pipe"],
        encoding: "utf8",
    });
    assert.ok(!/warning/i.test(said), "vsce warns:\n" + said);
    const names = await entries(vsix);
    for (const needed of [
        "extension.vsixmanifest",
        "extension/package.json",
        "extension/LICENSE.txt",
        "extension/dist/extension.js",
        "extension/syntaxes/basforge.tmLanguage.json",
    ])
        assert.ok(names.includes(needed), needed + " is not in the .vsix");
    // One bundle (esbuild) in place of the client's node_modules and the source.
    assert.ok(!names.some((n) => n.includes("node_modules/") || n === "extension/extension.js"), names.join("\n"));
    assert.ok(names.length < 12, names.length + " files in the .vsix");
    assert.strictEqual(fs.readFileSync(path.join(extension, "LICENSE"), "utf8"),
                       fs.readFileSync(path.join(extension, "..", "..", "LICENSE"), "utf8"), "the kit's LICENSE is the project's");
    const bundle = fs.readFileSync(path.join(copy, "dist", "extension.js"), "utf8");
    assert.ok(bundle.includes("LanguageClient") && /require\("vscode"\)/.test(bundle), "the bundle holds the client and asks VS Code for vscode");

    // What it does when VS Code activates it: a client of basforge-lsp, and
    // basforge-dap for the basforge debugger type.
    let made = null, started = false, factory = null;
    const fake = {
        vscode: {
            workspace: { getConfiguration: () => ({ get: (key, fallback) => (key === "labels" ? true : fallback) }) },
            debug: {
                registerDebugAdapterDescriptorFactory: (type, f) => {
                    factory = { type, f };
                    return { dispose() {} };
                },
            },
            DebugAdapterExecutable: function (command, args) {
                this.command = command;
                this.args = args;
            },
        },
        "vscode-languageclient/node": {
            LanguageClient: function (id, name, server, client) {
                made = { id, name, server, client };
                this.start = () => {
                    started = true;
                    return Promise.resolve();
                };
                this.stop = () => Promise.resolve();
            },
        },
    };
    const load = Module._load;
    Module._load = function (request, ...rest) {
        return request in fake ? fake[request] : load.call(this, request, ...rest);
    };
    const ext = require(path.join(extension, "extension.js"));
    const context = { subscriptions: [] };
    await ext.activate(context);
    Module._load = load;
    assert.ok(started);
    assert.strictEqual(made.server.command, "basforge-lsp");
    assert.deepStrictEqual(made.client.documentSelector, [{ language: "basforge" }]);
    assert.deepStrictEqual(made.client.initializationOptions, { labels: true, start: 10, step: 2 });
    assert.strictEqual(context.subscriptions.length, 2);
    assert.strictEqual(factory.type, "basforge");
    const adapter = factory.f.createDebugAdapterDescriptor({});
    assert.deepStrictEqual([adapter.command, adapter.args], ["basforge-dap", ["--stdio"]]);
    const contributed = JSON.parse(fs.readFileSync(path.join(extension, "package.json"), "utf8")).contributes;
    assert.strictEqual(contributed.debuggers[0].type, "basforge");
    assert.deepStrictEqual(contributed.breakpoints, [{ language: "basforge" }]);

    fs.rmSync(dir, { recursive: true, force: true });
    console.log("basforge.vsix: " + names.length + " files, the client and the grammar among them");
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
