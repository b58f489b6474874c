// basforge-lsp: a Language Server Protocol server for basforge text, on
// standard input and output: problems as you type, hover on keywords, jumps
// to lines and labels, symbols, completion, label renaming, formatting and
// renumbering, for any editor with an LSP client.
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "basforge.h"
#include "check.h"
#include "lsp.h"
#include "renumber.h"

namespace {

using namespace basforge;
using nlohmann::json;

// ------------------------------------------------------------ the wire

bool ReadMessage(json* message) {
    std::size_t length = 0;
    std::string header;
    while (std::getline(std::cin, header)) {
        if (!header.empty() && header.back() == '\r') header.pop_back();
        if (header.empty()) break;
        if (header.rfind("Content-Length:", 0) == 0) length = std::stoul(header.substr(15));
    }
    if (!std::cin || length == 0) return false;
    std::string body(length, '\0');
    std::cin.read(&body[0], static_cast<std::streamsize>(length));
    if (!std::cin) return false;
    *message = json::parse(body, nullptr, false);
    return !message->is_discarded();
}

void Send(const json& message) {
    const std::string body = message.dump();
    std::cout << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
}

void Respond(const json& id, const json& result) { Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }

// ------------------------------------------------------------ positions

// LSP counts characters in UTF-16 units; the outline counts bytes.
int Utf16Of(const std::string& line, int byte) {
    int units = 0;
    for (int i = 0; i < byte && i < static_cast<int>(line.size()); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[static_cast<std::size_t>(i)]);
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

int ByteOf(const std::string& line, int units) {
    int i = 0;
    while (i < static_cast<int>(line.size()) && units > 0) {
        const unsigned char c = static_cast<unsigned char>(line[static_cast<std::size_t>(i)]);
        units -= c >= 0xF0 ? 2 : 1;
        ++i;
        while (i < static_cast<int>(line.size()) && (static_cast<unsigned char>(line[static_cast<std::size_t>(i)]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

struct Document {
    std::string text;
    std::vector<std::string> lines;
    Settings settings;
    std::string settings_problem;  // the first line's options, refused
    Outline outline;

    void Set(const std::string& t, const Settings& defaults) {
        text = t;
        lines.clear();
        std::size_t from = 0;
        for (std::size_t nl; (nl = t.find('\n', from)) != std::string::npos; from = nl + 1) lines.push_back(t.substr(from, nl - from));
        lines.push_back(t.substr(from));
        for (std::string& l : lines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
        FileSettings asked = SettingsOf(t, defaults);
        settings = asked.settings;
        settings_problem = asked.problem;
        outline = OutlineOf(t, settings);
    }
    const std::string& Line(int n) const {
        static const std::string none;
        return n >= 0 && n < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n)] : none;
    }
    json Position(const Place& p) const { return {{"line", p.line}, {"character", Utf16Of(Line(p.line), p.byte)}}; }
    json Range(const Place& p, int length) const {
        return {{"start", Position(p)}, {"end", Position({p.line, p.byte + length})}};
    }
};

std::map<std::string, Document> documents;
Settings defaults;

// ------------------------------------------------------------ problems

void PublishProblems(const std::string& uri) {
    const Document& d = documents[uri];
    json diagnostics = json::array();
    std::vector<Problem> problems;
    if (!d.settings_problem.empty())
        problems.push_back({1, 1, Problem::kError, "the options on this line are not basforge's: " + d.settings_problem});
    for (Problem& p : CheckText(d.settings, d.text.data(), d.text.size())) problems.push_back(std::move(p));
    for (const Problem& p : problems) {
        const int line = p.line > 0 ? p.line - 1 : 0;
        // The column counts characters from 1: as bytes, then as UTF-16.
        const std::string& text = d.Line(line);
        int byte = 0;
        for (int c = 1; c < p.column && byte < static_cast<int>(text.size()); ++c) {
            ++byte;
            while (byte < static_cast<int>(text.size()) && (static_cast<unsigned char>(text[static_cast<std::size_t>(byte)]) & 0xC0) == 0x80) ++byte;
        }
        const int start = Utf16Of(text, byte);
        diagnostics.push_back({{"range", {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", start + 1}}}}},
                               {"severity", p.kind == Problem::kError ? 1 : p.kind == Problem::kWarning ? 2 : 3},
                               {"source", "basforge-check"},
                               {"message", p.message}});
    }
    Send({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"},
          {"params", {{"uri", uri}, {"diagnostics", diagnostics}}}});
}

// ------------------------------------------------------------ the outline at a place

bool Within(const Place& at, int length, const Place& p) { return p.line == at.line && p.byte >= at.byte && p.byte <= at.byte + length; }

// The line a jump goes to: the label's, or the first numbered at least its target.
const Outline::Line* Target(const Document& d, const Outline::Jump& j) {
    for (const Outline::Line& l : d.outline.lines) {
        if (!j.label.empty()) {
            if (l.label == j.label) return &l;
        } else if (l.number >= j.target && (l.label.empty() || d.settings.UseLabels)) {
            return &l;
        }
    }
    return nullptr;
}

Place PlaceOf(const Document& d, const json& position) {
    const int line = position["line"];
    return {line, ByteOf(d.Line(line), position["character"])};
}

// The line whose number or label definition is at p.
const Outline::Line* LineAt(const Document& d, const Place& p) {
    for (const Outline::Line& l : d.outline.lines) {
        if (!l.label.empty() && Within(l.label_at, static_cast<int>(l.label.size()) + 1, p)) return &l;
        if (l.number_length && Within(l.number_at, l.number_length, p)) return &l;
    }
    return nullptr;
}

const Outline::Jump* JumpAt(const Document& d, const Place& p) {
    for (const Outline::Jump& j : d.outline.jumps)
        if (Within(j.at, j.length, p)) return &j;
    return nullptr;
}

json LineLocation(const std::string& uri, const Document& d, const Outline::Line& l) {
    const int length = !l.label.empty() ? static_cast<int>(l.label.size()) + 1 : l.number_length;
    return {{"uri", uri}, {"range", d.Range(l.label.empty() ? l.number_at : l.label_at, length)}};
}

// ------------------------------------------------------------ the requests

json Initialize(const json& params) {
    if (params.contains("initializationOptions") && params["initializationOptions"].is_object()) {
        const json& o = params["initializationOptions"];
        if (o.value("labels", false)) defaults.UseLabels = 1;
        defaults.iStartLineNum = o.value("start", 10);
        defaults.iLineInc = o.value("step", 2);
        if (o.value("extended", false)) defaults.UseExtended = 1;
        if (o.value("utf8", false)) defaults.UseUtf8 = 1;
    }
    return {{"capabilities",
             {{"textDocumentSync", 1},
              {"hoverProvider", true},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentSymbolProvider", true},
              {"completionProvider", {{"triggerCharacters", {"@"}}}},
              {"renameProvider", true},
              {"documentFormattingProvider", true},
              {"codeActionProvider", true},
              {"executeCommandProvider", {{"commands", {"basforge.renumber"}}}}}},
            {"serverInfo", {{"name", "basforge-lsp"}, {"version", "0.1.0"}}}};
}

json Hover(const Document& d, const Place& p) {
    for (const Outline::Keyword& k : d.outline.keywords)
        if (Within(k.at, k.length - 1, p)) {
            const std::string help = KeywordHelp(k.code);
            if (!help.empty()) return {{"contents", {{"kind", "markdown"}, {"value", help}}}, {"range", d.Range(k.at, k.length)}};
        }
    return nullptr;
}

json Definition(const std::string& uri, const Document& d, const Place& p) {
    if (const Outline::Jump* j = JumpAt(d, p))
        if (const Outline::Line* l = Target(d, *j)) return LineLocation(uri, d, *l);
    return nullptr;
}

json References(const std::string& uri, const Document& d, const Place& p, bool declaration) {
    const Outline::Line* line = LineAt(d, p);
    if (!line)
        if (const Outline::Jump* j = JumpAt(d, p)) line = Target(d, *j);
    json found = json::array();
    if (!line) return found;
    if (declaration) found.push_back(LineLocation(uri, d, *line));
    for (const Outline::Jump& j : d.outline.jumps)
        if (Target(d, j) == line) found.push_back({{"uri", uri}, {"range", d.Range(j.at, j.length)}});
    return found;
}

json Symbols(const Document& d) {
    json symbols = json::array();
    for (const Outline::Line& l : d.outline.lines) {
        bool target = !l.label.empty();
        for (const Outline::Jump& j : d.outline.jumps) target = target || Target(d, j) == &l;
        if (!target) continue;
        const std::string name = l.label.empty() ? "line " + std::to_string(l.number) : "@" + l.label;
        const json range = d.Range(l.at, static_cast<int>(d.Line(l.at.line).size()) - l.at.byte);
        symbols.push_back({{"name", name}, {"detail", "line " + std::to_string(l.number)}, {"kind", 12},
                           {"range", range}, {"selectionRange", range}});
    }
    return symbols;
}

json Completion(const Document& d) {
    json items = json::array();
    for (int n = 0; n < kTokenPairs; ++n)
        for (const char* spelling : {tokens[n].main, tokens[n].alt}) {
            if (!spelling[0]) continue;
            std::string word = spelling;
            for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            items.push_back({{"label", word}, {"kind", 14}, {"detail", KeywordHelp(TokenCode(n))}});
        }
    for (const Outline::Line& l : d.outline.lines) {
        if (!l.label.empty()) items.push_back({{"label", "@" + l.label}, {"kind", 12}, {"detail", "line " + std::to_string(l.number)}});
        else if (!d.settings.UseLabels) items.push_back({{"label", std::to_string(l.number)}, {"kind", 12}});
    }
    return items;
}

json Rename(const std::string& uri, const Document& d, const Place& p, const std::string& name) {
    if (name.empty() || name.size() > 32 || name.find_first_of(": \t\\@") != std::string::npos) return nullptr;
    const Outline::Line* line = LineAt(d, p);
    if (!line)
        if (const Outline::Jump* j = JumpAt(d, p)) line = Target(d, *j);
    if (!line || line->label.empty()) return nullptr;
    json edits = json::array();
    edits.push_back({{"range", d.Range({line->label_at.line, line->label_at.byte + 1}, static_cast<int>(line->label.size()))},
                     {"newText", name}});
    for (const Outline::Jump& j : d.outline.jumps)
        if (j.label == line->label) edits.push_back({{"range", d.Range({j.at.line, j.at.byte + 1}, j.length - 1)}, {"newText", name}});
    return {{"changes", {{uri, edits}}}};
}

json WholeText(const Document& d, const std::string& text) {
    const int last = static_cast<int>(d.lines.size()) - 1;
    return json::array({{{"range", {{"start", {{"line", 0}, {"character", 0}}},
                                    {"end", {{"line", last}, {"character", Utf16Of(d.Line(last), static_cast<int>(d.Line(last).size()))}}}}},
                         {"newText", text}}});
}

}  // namespace

namespace {

int Main(int argc, char* argv[]) {
    if (argc > 1) {
        const bool help = std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help";
        std::fputs("usage: basforge-lsp [-h]\n\n"
                   "        -h      show this help information.\n"
                   "A Language Server Protocol server on standard input and output (see basforge-lsp(1)).\n",
                   help ? stdout : stderr);
        return help ? StatusAfterOutput("basforge-lsp", 0) : 1;
    }
    for (json message; ReadMessage(&message);) {
        const std::string method = message.value("method", "");
        const json params = message.value("params", json::object());
        const json id = message.contains("id") ? message["id"] : json();
        const bool request = message.contains("id") && !method.empty();
        try {
            if (method == "initialize") {
                Respond(id, Initialize(params));
            } else if (method == "shutdown") {
                Respond(id, nullptr);
            } else if (method == "exit") {
                return 0;
            } else if (method == "textDocument/didOpen" || method == "textDocument/didChange") {
                const std::string uri = params["textDocument"]["uri"];
                const std::string text =
                    method == "textDocument/didOpen" ? params["textDocument"]["text"].get<std::string>()
                                                     : params["contentChanges"].back()["text"].get<std::string>();
                documents[uri].Set(text, defaults);
                PublishProblems(uri);
            } else if (method == "textDocument/didClose") {
                documents.erase(params["textDocument"]["uri"].get<std::string>());
            } else if (method.rfind("textDocument/", 0) == 0 && request) {
                const std::string uri = params["textDocument"]["uri"];
                const Document& d = documents[uri];
                const Place p = params.contains("position") ? PlaceOf(d, params["position"]) : Place{};
                if (method == "textDocument/hover") Respond(id, Hover(d, p));
                else if (method == "textDocument/definition") Respond(id, Definition(uri, d, p));
                else if (method == "textDocument/references")
                    Respond(id, References(uri, d, p, params.value("context", json::object()).value("includeDeclaration", false)));
                else if (method == "textDocument/documentSymbol") Respond(id, Symbols(d));
                else if (method == "textDocument/completion") Respond(id, Completion(d));
                else if (method == "textDocument/rename") Respond(id, Rename(uri, d, p, params.value("newName", "")));
                else if (method == "textDocument/formatting") {
                    const std::string formatted = FormattedText(d.text, d.settings);
                    Respond(id, formatted == d.text ? json::array() : WholeText(d, formatted));
                } else if (method == "textDocument/codeAction") {
                    Respond(id, json::array({{{"title", "Renumber the program from 10 in steps of 10"},
                                              {"command", {{"title", "Renumber"}, {"command", "basforge.renumber"},
                                                           {"arguments", {uri, 10, 10}}}}}}));
                } else {
                    Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "not handled: " + method}}}});
                }
            } else if (method == "workspace/executeCommand" && params.value("command", "") == "basforge.renumber") {
                const json args = params.value("arguments", json::array());
                const std::string uri = args.at(0);
                const Document& d = documents[uri];
                Renumbered r;
                std::string error;
                if (d.settings.UseLabels || !RenumberText(d.text, args.size() > 1 ? args[1].get<int>() : 10,
                                                          args.size() > 2 ? args[2].get<int>() : 10, &r, &error)) {
                    Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", error.empty() ? "labels-mode text has no numbers to renumber" : error}}}});
                    continue;
                }
                const json edit = {{"changes", {{uri, WholeText(d, r.text)}}}};
                Send({{"jsonrpc", "2.0"}, {"id", "renumber"}, {"method", "workspace/applyEdit"}, {"params", {{"label", "Renumber"}, {"edit", edit}}}});
                Respond(id, edit);
            } else if (request) {
                Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "not handled: " + method}}}});
            }
        } catch (const std::exception& e) {
            if (request) Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32602}, {"message", e.what()}}}});
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
