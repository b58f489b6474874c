// basforge-lsp driven as an editor's client drives it, over pipes: open a
// text, get its problems (basforge-check's own), hover, jump to a line and a
// label, find references, symbols, complete, rename, format (the same
// image), renumber; and the work on a long program as on a short one.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "basforge.h"
#include "renumber.h"
#include "support.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace testing_support;

class Client {
  public:
    Client() {
        int to[2], from[2];
        EXPECT_EQ(pipe(to), 0);
        EXPECT_EQ(pipe(from), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from[1], 1);
        posix_spawn_file_actions_addclose(&actions, to[1]);
        posix_spawn_file_actions_addclose(&actions, from[0]);
        char* argv[] = {const_cast<char*>(BASFORGE_LSP_EXE), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, BASFORGE_LSP_EXE, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(to[0]);
        close(from[1]);
        in_ = to[1];
        out_ = fdopen(from[0], "rb");
    }
    ~Client() {
        if (in_ >= 0) close(in_);
        std::fclose(out_);
        int status;
        if (pid_) waitpid(pid_, &status, 0);
    }

    void Send(const json& message) { SendBody(message.dump()); }
    void SendBody(const std::string& body) {
        SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    void SendRaw(const std::string& wire) {
        ASSERT_EQ(write(in_, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    }
    // The status of the server once its input is closed, or of its exit.
    int Status(bool close_input = true) {
        if (close_input) close(in_), in_ = -1;
        int status;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Notify(const std::string& method, const json& params) {
        Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }
    json Request(const std::string& method, const json& params) {
        const int id = ++next_id_;
        Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        for (;;) {
            const json m = Read();
            if (m.is_null()) return m;
            if (m.contains("id") && m["id"] == id && !m.contains("method")) return m;
        }
    }
    // The next message the server sends, or null at its end.
    json Read() {
        std::size_t length = 0;
        char line[256];
        while (std::fgets(line, sizeof line, out_)) {
            const std::string header = line;
            if (header == "\r\n") break;
            if (header.rfind("Content-Length:", 0) == 0) length = std::stoul(header.substr(15));
        }
        if (!length) return nullptr;
        std::string body(length, '\0');
        if (std::fread(&body[0], 1, length, out_) != length) return nullptr;
        return json::parse(body);
    }
    json Problems() {
        for (;;) {
            const json m = Read();
            if (m.is_null() || m.value("method", "") == "textDocument/publishDiagnostics") return m;
        }
    }
    int Exit() {
        Request("shutdown", nullptr);
        Notify("exit", nullptr);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = 0;
    int in_;
    std::FILE* out_;
    int next_id_ = 0;
};

json At(const std::string& uri, int line, int character) {
    return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

const std::string kNumbered =
    "10 PRINT \"SCORE\";S\n"
    "20 GOTO 100\n"
    "30 PRNT 1\n"   // the ZX81 refuses it
    "40 PRINT ~\n"  // basforge stops on it
    "100 STOP\n";

// One server for the features an editor uses, as one editor's session
// would have it; each test opens its own documents.
class LspFeatures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new Client;
        const json init = server_->Request(
            "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}});
        ASSERT_TRUE(init["result"]["capabilities"]["hoverProvider"].get<bool>());
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(server_->Exit(), 0);
        delete server_;
        server_ = nullptr;
    }
    static Client* server_;
    Client& client = *server_;
};
Client* LspFeatures::server_ = nullptr;

// Problems: basforge-check's, at its places.
TEST_F(LspFeatures, ProblemsAreTheCheckersOwn) {
    client.Notify("textDocument/didOpen",
                  {{"textDocument",
                    {{"uri", "file:///a.bas"}, {"languageId", "zx81basic"}, {"version", 1}, {"text", kNumbered}}}});
    const json problems = client.Problems()["params"]["diagnostics"];
    TempDir dir;
    WriteFile(dir / "a.bas", kNumbered);
    const std::string report = RunTool(BASFORGE_CHECK_EXE, {"a.bas"}, dir.path()).out;
    std::string ours;
    for (const json& p : problems)
        ours += "a.bas:" + std::to_string(p["range"]["start"]["line"].get<int>() + 1) + ":" +
                std::to_string(p["range"]["start"]["character"].get<int>() + 1) + ": " +
                (p["severity"] == 1   ? "error"
                 : p["severity"] == 2 ? "warning"
                                      : "note") +
                ": " + p["message"].get<std::string>() + "\n";
    EXPECT_EQ(ours, report);
    ASSERT_EQ(problems.size(), 2u);
}

// Hover on PRINT; a jump from GOTO's target to line 100; its references,
// symbols and completion.
TEST_F(LspFeatures, HoverJumpsReferencesSymbolsCompletion) {
    client.Notify("textDocument/didOpen",
                  {{"textDocument",
                    {{"uri", "file:///a.bas"}, {"languageId", "zx81basic"}, {"version", 7}, {"text", kNumbered}}}});
    EXPECT_EQ(client.Problems()["params"]["version"], 7);  // the problems of that version
    const json hover = client.Request("textDocument/hover", At("file:///a.bas", 0, 4))["result"];
    EXPECT_NE(hover["contents"]["value"].get<std::string>().find("PRINT"), std::string::npos);
    EXPECT_EQ(hover["range"]["start"]["character"], 3);
    EXPECT_EQ(hover["range"]["end"]["character"], 8);  // PRINT, not the blank after it
    const json definition = client.Request("textDocument/definition", At("file:///a.bas", 1, 9))["result"];
    EXPECT_EQ(definition["range"]["start"]["line"], 4);
    json refs = At("file:///a.bas", 4, 1);
    refs["context"] = {{"includeDeclaration", false}};
    const json references = client.Request("textDocument/references", refs)["result"];
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0]["range"]["start"]["line"], 1);
    const json symbols =
        client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///a.bas"}}}})["result"];
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0]["name"], "line 100");
    // At a statement's start the statement keywords; after GOTO the lines.
    const json completion = client.Request("textDocument/completion", At("file:///a.bas", 2, 3))["result"];
    bool print = false, hundred = false;
    for (const json& item : completion) {
        print = print || item["label"] == "PRINT";
        hundred = hundred || item["label"] == "100";
    }
    EXPECT_TRUE(print && !hundred);
    const json lines = client.Request("textDocument/completion", At("file:///a.bas", 1, 8))["result"];
    ASSERT_FALSE(lines.empty());
    for (const json& item : lines) EXPECT_EQ(item["kind"], 12) << item.dump();  // line numbers only
}

// Completion by where the cursor stands: statement keywords at a
// statement's start and after THEN, functions, operators and the names in
// use in an expression, labels after a jump in labels mode, nothing in a
// string or REM text.
TEST_F(LspFeatures, CompletionFitsItsPlace) {
    const std::string text = "10 LET SCORE=1\n20 IF SCORE>0 THEN \n30 PRINT SC\n40 PRINT \"PR\n50 REM PR\n60 GO TO \n";
    client.Notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///p.bas"}, {"text", text}}}});
    client.Problems();
    auto labels_of = [&](int line, int column) {
        std::set<std::string> shown;
        const json result = client.Request("textDocument/completion", At("file:///p.bas", line, column))["result"];
        for (const json& item : result) shown.insert(item["label"].get<std::string>());
        return shown;
    };
    const std::set<std::string> after_then = labels_of(1, 19);
    EXPECT_TRUE(after_then.count("PRINT") && !after_then.count("SIN") && !after_then.count("SCORE"));
    const std::set<std::string> expression = labels_of(2, 11);
    EXPECT_TRUE(expression.count("SCORE") && expression.count("SIN") && expression.count("THEN") &&
                !expression.count("PRINT"));
    EXPECT_TRUE(labels_of(3, 11).empty());  // in a string
    EXPECT_TRUE(labels_of(4, 9).empty());   // REM text
    const std::set<std::string> go_to = labels_of(5, 9);
    EXPECT_TRUE(go_to.count("10") && go_to.count("60") && !go_to.count("PRINT"));
    // Labels mode: after GOSUB, the labels.
    const std::string labelled = "# basforge -l\n@sub:\nRETURN\nGOSUB \n";
    client.Notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///q.bas"}, {"text", labelled}}}});
    client.Problems();
    const json subs = client.Request("textDocument/completion", At("file:///q.bas", 3, 6))["result"];
    ASSERT_EQ(subs.size(), 1u) << subs.dump();
    EXPECT_EQ(subs[0]["label"], "@sub");
    // No renumber action where there are no numbers, but the numbered form;
    // where there are, renumbering and labels form.  Each rewrite is
    // basforge-renumber's, with the header its form needs.
    json range = At("file:///q.bas", 1, 0);
    range["range"] = {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 0}}}};
    range["context"] = {{"diagnostics", json::array()}};
    const json in_labels = client.Request("textDocument/codeAction", range)["result"];
    ASSERT_EQ(in_labels.size(), 1u) << in_labels.dump();
    EXPECT_EQ(in_labels[0]["title"], "Write the program with line numbers");
    EXPECT_EQ(in_labels[0]["edit"]["changes"]["file:///q.bas"][0]["newText"].get<std::string>(),
              "# basforge\n10 RETURN\n12 GOSUB \n");
    range["textDocument"]["uri"] = "file:///p.bas";
    const json numbered = client.Request("textDocument/codeAction", range)["result"];
    ASSERT_EQ(numbered.size(), 2u) << numbered.dump();
    EXPECT_EQ(numbered[0]["command"]["command"], "basforge.renumber");
    const std::string labels_form = numbered[1]["edit"]["changes"]["file:///p.bas"][0]["newText"];
    EXPECT_EQ(labels_form.substr(0, 14), "# basforge -l\n");
}

// Labels mode, chosen by the first line: a jump to a label, and renaming it.
TEST_F(LspFeatures, LabelsJumpAndRename) {
    const std::string labels = "# basforge -l\n@loop: PRINT 1\nGOTO @loop\n";
    client.Notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", "file:///b.bas"}, {"languageId", "zx81basic"}, {"version", 1}, {"text", labels}}}});
    EXPECT_EQ(client.Problems()["params"]["diagnostics"].size(), 0u);
    const json label = client.Request("textDocument/definition", At("file:///b.bas", 2, 7))["result"];
    EXPECT_EQ(label["range"]["start"]["line"], 1);
    json rename = At("file:///b.bas", 2, 7);
    rename["newName"] = "again";
    const json edits = client.Request("textDocument/rename", rename)["result"]["changes"]["file:///b.bas"];
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0]["newText"], "again");
}

// Formatting: the ZX81's spelling, the same image; renumbering, as
// basforge-renumber does.
TEST_F(LspFeatures, FormattingAndRenumbering) {
    const std::string sloppy = "10 print  \"x\";a\n20 goto 10\n";
    client.Notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", "file:///c.bas"}, {"languageId", "zx81basic"}, {"version", 1}, {"text", sloppy}}}});
    client.Problems();
    const json format =
        client.Request("textDocument/formatting", {{"textDocument", {{"uri", "file:///c.bas"}}},
                                                   {"options", {{"tabSize", 4}, {"insertSpaces", true}}}})["result"];
    ASSERT_EQ(format.size(), 1u);
    const std::string formatted = format[0]["newText"];
    EXPECT_EQ(formatted, "10 PRINT \"X\";A\n20 GOTO 10\n");  // the ZX81 has capitals only
    const basforge::Conversion a = basforge::ConvertText(basforge::Settings(), sloppy.data(), sloppy.size());
    const basforge::Conversion b = basforge::ConvertText(basforge::Settings(), formatted.data(), formatted.size());
    ASSERT_FALSE(a.failure);
    EXPECT_EQ(a.image, b.image);

    // Renumbering, as basforge-renumber does.
    const json renumbered = client.Request(
        "workspace/executeCommand", {{"command", "basforge.renumber"}, {"arguments", {"file:///c.bas", 100, 5}}});
    basforge::Renumbered r;
    std::string error;
    ASSERT_TRUE(basforge::RenumberText(sloppy, 100, 5, &r, &error));
    EXPECT_EQ(renumbered["result"]["changes"]["file:///c.bas"][0]["newText"], r.text);
}

// Completion completes the word typed: labels after @, replacing what is
// typed of them; keywords matched in either case; nothing in a comment.
TEST_F(LspFeatures, CompletionCompletesTheWordTyped) {
    const std::string text = "# basforge -l\n@loop:\nPRINT 1\nGOTO @lo\npr\n";
    client.Notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///k.bas"}, {"text", text}}}});
    client.Problems();
    const json labels = client.Request("textDocument/completion", At("file:///k.bas", 3, 8))["result"];
    ASSERT_EQ(labels.size(), 1u) << labels.dump();
    EXPECT_EQ(labels[0]["textEdit"]["newText"], "@loop");
    EXPECT_EQ(labels[0]["textEdit"]["range"]["start"]["character"], 5);
    EXPECT_EQ(labels[0]["textEdit"]["range"]["end"]["character"], 8);
    const json words = client.Request("textDocument/completion", At("file:///k.bas", 4, 2))["result"];
    bool print = false;
    for (const json& item : words)
        if (item["label"] == "PRINT")
            print = item["filterText"] == "print" && item["textEdit"]["range"]["start"]["character"] == 0;
    EXPECT_TRUE(print) << words.dump();
    EXPECT_TRUE(client.Request("textDocument/completion", At("file:///k.bas", 0, 5))["result"].empty());
}

// A label on a line of its own stands for the next line, with the number
// basforge gives that line; a UTF-8 file is formatted in UTF-8.
TEST_F(LspFeatures, LabelsOfTheirOwnAndUtf8Formatting) {
    const std::string labels = "# basforge -l -s 100 -i 10\nPRINT 0\n@start:\nPRINT 1\nGOTO @start\n";
    client.Notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///own.bas"}, {"text", labels}}}});
    client.Problems();
    const json symbols =
        client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///own.bas"}}}})["result"];
    basforge::Settings settings;
    settings.UseLabels = 1;
    settings.iStartLineNum = 100;
    settings.iLineInc = 10;
    const basforge::Conversion image = basforge::ConvertText(settings, labels.data(), labels.size());
    ASSERT_FALSE(image.failure);
    const std::size_t second = 116 + 4 + static_cast<std::size_t>(image.image[118] | image.image[119] << 8);
    const int number = image.image[second] << 8 | image.image[second + 1];
    EXPECT_EQ(number, 110);
    bool found = false;
    for (const json& symbol : symbols)
        if (symbol["name"] == "@start") found = symbol["detail"] == "line " + std::to_string(number);
    EXPECT_TRUE(found) << symbols.dump();

    const std::string utf8 = "# basforge -u\n10 print \"\xF0\x9F\xAE\x8F\xF0\x9F\xAE\x8E\xE2\x96\x92\"\n";
    client.Notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///u8.bas"}, {"text", utf8}}}});
    client.Problems();
    const json format =
        client.Request("textDocument/formatting", {{"textDocument", {{"uri", "file:///u8.bas"}}},
                                                   {"options", {{"tabSize", 4}, {"insertSpaces", true}}}})["result"];
    ASSERT_EQ(format.size(), 1u) << format.dump();
    EXPECT_EQ(format[0]["newText"], "# basforge -u\n10 PRINT \"\xF0\x9F\xAE\x8F\xF0\x9F\xAE\x8E\xE2\x96\x92\"\n");
}

TEST_F(LspFeatures, LongProgramsCostTheirLength) {
    // The work on an edit and on a request grows with the program, no
    // faster: a program sixteen times as long takes at most 64 times as
    // long (a quadratic walk would take 256 times, the old cubic symbols
    // 4096 times).  The absolute figures are printed; bench/ keeps those.
    std::string small;
    for (int n = 1; n <= 125; ++n) small += std::to_string(n * 10) + " GOTO " + std::to_string(n * 10) + "\n";
    std::string large;
    for (int n = 1; n <= 2000; ++n) large += std::to_string(n * 4) + " GOTO " + std::to_string(n * 4) + "\n";
    auto timed = [&](const std::string& text) {
        // The best of three, each an edit and its problems, then symbols.
        double best_edit = 1e9, best_symbols = 1e9;
        for (int k = 0; k < 3; ++k) {
            const auto start = std::chrono::steady_clock::now();
            client.Notify("textDocument/didChange",
                          {{"textDocument", {{"uri", "file:///a.bas"}}}, {"contentChanges", {{{"text", text}}}}});
            EXPECT_FALSE(client.Problems().is_null());
            const auto edited = std::chrono::steady_clock::now();
            const json outline =
                client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///a.bas"}}}});
            const auto listed = std::chrono::steady_clock::now();
            EXPECT_FALSE(outline["result"].empty());
            best_edit = std::min(best_edit, std::chrono::duration<double, std::milli>(edited - start).count());
            best_symbols = std::min(best_symbols, std::chrono::duration<double, std::milli>(listed - edited).count());
        }
        return std::make_pair(best_edit, best_symbols);
    };
    const auto [small_edit, small_symbols] = timed(small);
    const auto [large_edit, large_symbols] = timed(large);
    std::printf("2000 lines: problems %.1f ms after the edit, symbols %.1f ms (125 lines: %.1f and %.1f ms)\n",
                large_edit, large_symbols, small_edit, small_symbols);
    EXPECT_LT(large_edit, 64 * std::max(small_edit, 0.5));
    EXPECT_LT(large_symbols, 64 * std::max(small_symbols, 0.5));
    // A full 32 KB program, its problems found.
    const std::string full = FillProgramArea(1) + "9999 PRNT\n";
    client.Notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///a.bas"}, {"version", 2}}},
                                             {"contentChanges", {{{"text", full}}}}});
    const json big = client.Problems();
    ASSERT_FALSE(big.is_null());
    EXPECT_EQ(big["params"]["diagnostics"].size(), 1u);
}

// What the server will not do, it says: an option out of its range, a
// rewrite that would change what the program does (a computed target),
// renumbering text that has no numbers.
TEST(Lsp, SaysWhatItWillNotDo) {
    for (const bool shows_disabled : {false, true}) {
        Client client;
        json capabilities = json::object();
        if (shows_disabled) capabilities = {{"textDocument", {{"codeAction", {{"disabledSupport", true}}}}}};
        client.Send({{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "initialize"},
                     {"params",
                      {{"capabilities", capabilities},
                       {"initializationOptions", {{"step", 0}, {"start", 20}, {"utf8", true}}}}}});
        const json said = client.Read();
        EXPECT_EQ(said["method"], "window/showMessage");
        EXPECT_EQ(said["params"]["message"],
                  "basforge-lsp: initializationOptions: step 0 is not a whole number from 1 to 9990: 2 is used");
        EXPECT_TRUE(client.Read().contains("result"));
        client.Notify("initialized", json::object());
        // A file header adds to the editor's settings (UTF-8 here), not in their place.
        client.Notify("textDocument/didOpen",
                      {{"textDocument",
                        {{"uri", "file:///u.bas"}, {"text", "# basforge -l\n@a: PRINT \"\xC2\xA3\"\nGOTO @a\n"}}}});
        EXPECT_EQ(client.Problems()["params"]["diagnostics"].size(), 0u);
        client.Notify("textDocument/didOpen",
                      {{"textDocument", {{"uri", "file:///g.bas"}, {"text", "10 GOTO A*10\n20 STOP\n"}}}});
        client.Problems();
        const json range = {
            {"textDocument", {{"uri", "file:///g.bas"}}},
            {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
            {"context", {{"diagnostics", json::array()}}}};
        const json actions = client.Request("textDocument/codeAction", range)["result"];
        ASSERT_EQ(actions.size(), shows_disabled ? 2u : 1u) << actions.dump();
        if (shows_disabled) {
            EXPECT_EQ(actions[1]["title"], "Write the program in labels form");
            EXPECT_FALSE(actions[1].contains("edit"));
            EXPECT_EQ(actions[1]["disabled"]["reason"],
                      "line 1:4: the target of GOTO is computed: it cannot be moved with its line");
        }
        client.Notify("textDocument/didOpen",
                      {{"textDocument", {{"uri", "file:///l.bas"}, {"text", "# basforge -l\nPRINT 1\n"}}}});
        client.Problems();
        EXPECT_EQ(
            client.Request("workspace/executeCommand", {{"command", "basforge.renumber"},
                                                        {"arguments", {"file:///l.bas", 10, 10}}})["error"]["code"],
            -32602);
    }
}

// A frame whose length cannot be known leaves nothing after it to be
// found: the server says so and ends as failed, rather than reading
// bodies as headers (or ending as if the client had said exit).
TEST(Lsp, AFrameOfNoLengthEndsTheServerAsFailed) {
    for (const char* wire :
         {"Content-Length: abc\r\n\r\n{}", "Content-Length: -1\r\n\r\n{}", "Content-Type: x\r\n\r\n{}"}) {
        Client client;
        client.Send(
            {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
        EXPECT_TRUE(client.Read().contains("result"));
        client.SendRaw(wire);
        const json said = client.Read();
        EXPECT_EQ(said["error"]["code"], -32700) << wire;
        EXPECT_NE(said["error"]["message"].get<std::string>().find("cannot be found"), std::string::npos)
            << said.dump();
        EXPECT_EQ(client.Status(false), 1) << wire;
    }
}

// The server answers every message as JSON-RPC and LSP require, and no
// message of its client stops it.
TEST(Lsp, AnswersEveryMessageAsTheProtocolsRequire) {
    Client client;
    // The next message that is not a notification: its error code, or 0.
    auto code = [&]() {
        for (;;) {
            const json m = client.Read();
            if (m.is_null()) return -1;
            if (m.contains("method")) continue;
            return m.contains("error") ? m["error"]["code"].get<int>() : 0;
        }
    };
    const json hover = {{"textDocument", {{"uri", "file:///a.bas"}}}, {"position", {{"line", 0}, {"character", 0}}}};
    client.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "textDocument/hover"}, {"params", hover}});
    EXPECT_EQ(code(), -32002) << "a request before initialize";
    client.Send(
        {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
    EXPECT_EQ(code(), 0);
    const struct {
        std::string body;
        int code;
    } bodies[] = {
        {"not json", -32700},
        {"[1,2]", -32600},
        {"42", -32600},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":5}", -32600},
        {std::string(100000, '[') + std::string(100000, ']'), -32600},
    };
    for (const auto& b : bodies) {
        client.SendBody(b.body);
        EXPECT_EQ(code(), b.code) << b.body.substr(0, 60);
    }
    // Missing or wrong parameters: an error for a request, nothing for a notification.
    client.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", "file:///a.bas"}}}, {"contentChanges", json::array()}});
    client.Notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///a.bas"}}}});
    EXPECT_EQ(client.Request("textDocument/hover", {{"textDocument", {{"uri", "file:///a.bas"}}},
                                                    {"position", json::object()}})["error"]["code"],
              -32602);
    EXPECT_EQ(client.Request("workspace/executeCommand", {{"command", "basforge.renumber"},
                                                          {"arguments", {"file:///a.bas", 10, 0}}})["error"]["code"],
              -32602);
    EXPECT_EQ(client.Request("workspace/executeCommand", {{"command", "basforge.renumber"},
                                                          {"arguments", {"file:///a.bas", -100, 10}}})["error"]["code"],
              -32602);
    // Half a UTF-8 character quoted in a problem: every problem is still published.
    client.Notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", "file:///u.bas"}, {"text", "10 PRINT \"\\\xC3\xA9\"\n20 PRNT\n"}}}});
    const json problems = client.Problems();
    ASSERT_FALSE(problems.is_null());
    EXPECT_GE(problems["params"]["diagnostics"].size(), 2u) << problems.dump();
    // A problem at a character past U+FFFF: its range holds both halves of
    // the surrogate pair.
    client.Notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", "file:///g2.bas"}, {"text", "10 PRINT \"\xF0\x9F\xAE\x8F\"\n"}}}});
    const json astral = client.Problems();
    ASSERT_FALSE(astral.is_null());
    ASSERT_GE(astral["params"]["diagnostics"].size(), 1u);
    const json& at_grey = astral["params"]["diagnostics"][0]["range"];
    EXPECT_EQ(at_grey["start"]["character"], 10);
    EXPECT_EQ(at_grey["end"]["character"], 12) << astral.dump();
    // Options on the first line: a bad one is a problem on that line, and
    // nothing but the protocol is written.
    client.Notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", "file:///h.bas"}, {"text", "# basforge -h\n10 PRINT\n"}}}});
    const json options = client.Problems();
    ASSERT_FALSE(options.is_null());
    ASSERT_GE(options["params"]["diagnostics"].size(), 1u);
    EXPECT_EQ(options["params"]["diagnostics"][0]["range"]["start"]["line"], 0);
    // A computed target: the renumbering is refused, not applied.
    client.Notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", "file:///g.bas"}, {"text", "10 GOTO A\n20 STOP\n"}}}});
    client.Problems();
    const json computed = client.Request("workspace/executeCommand",
                                         {{"command", "basforge.renumber"}, {"arguments", {"file:///g.bas", 100, 10}}});
    EXPECT_EQ(computed["error"]["code"], -32803);  // a request that failed, not an internal error
    // Renaming to a name basforge would read otherwise is refused.
    client.Notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", "file:///l.bas"}, {"text", "# basforge -l\n@a:\n@b:\nGOTO @a\n"}}}});
    client.Problems();
    for (const char* name : {"b", "print", "caf\xC3\xA9", "x\ny", ""}) {
        const json rename = client.Request("textDocument/rename", {{"textDocument", {{"uri", "file:///l.bas"}}},
                                                                   {"position", {{"line", 3}, {"character", 6}}},
                                                                   {"newName", name}});
        EXPECT_EQ(rename["error"]["code"], -32602) << name;
    }
    const json renamed = client.Request("textDocument/rename", {{"textDocument", {{"uri", "file:///l.bas"}}},
                                                                {"position", {{"line", 3}, {"character", 6}}},
                                                                {"newName", "top"}});
    EXPECT_EQ(renamed["result"]["changes"]["file:///l.bas"].size(), 2u);
    // Closing a file clears its problems.
    client.Notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///u.bas"}}}});
    const json cleared = client.Problems();
    ASSERT_FALSE(cleared.is_null());
    EXPECT_EQ(cleared["params"]["uri"], "file:///u.bas");
    EXPECT_TRUE(cleared["params"]["diagnostics"].empty());
    // After shutdown a request is refused; exit ends with status 0.
    EXPECT_EQ(client.Request("shutdown", nullptr)["result"], nullptr);
    EXPECT_EQ(
        client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///l.bas"}}}})["error"]["code"],
        -32600);
    client.Notify("exit", nullptr);
    EXPECT_EQ(client.Status(false), 0);
}

TEST(Lsp, ExitWithoutShutdownIsStatusOne) {
    Client client;
    client.Request("initialize", {{"capabilities", json::object()}});
    client.Notify("exit", nullptr);
    EXPECT_EQ(client.Status(false), 1);
}

}  // namespace
