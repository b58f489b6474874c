// The language server: LSP and JSON-RPC over a pair of streams, the
// documents an editor has open, and every request answered from the
// converter's own reading of the text.  It never dies of its client's
// message: each is checked before it is trusted, and answered with the
// protocols' error codes when it cannot be.
#include "server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <strings.h>

#include "check.h"
#include "listing.h"
#include "lsp.h"
#include "renumber.h"
#include "run.h"

namespace basforge {

namespace {

using nlohmann::json;

// ------------------------------------------------------------ the wire

// The most a message may hold, and the deepest its JSON may nest: far past
// any editor's, and short of what would exhaust the server.
constexpr long kMostMessage = 64L << 20;
constexpr int kMostDepth = 256;

// True when the JSON text nests arrays and objects deeper than kMostDepth
// (looked at before it is parsed: the parser recurses).
bool TooDeep(const std::string& text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMostDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// JSON-RPC's and LSP's error codes.
constexpr int kParseError = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601, kInvalidParams = -32602,
              kServerNotInitialized = -32002, kRequestFailed = -32803;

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
        while (i < static_cast<int>(line.size()) &&
               (static_cast<unsigned char>(line[static_cast<std::size_t>(i)]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

struct Document {
    std::string text;
    long version = -1;  // the client's, -1 when it gave none
    std::vector<std::string> lines;
    std::string no_line;  // what Line gives past the last line: nothing
    Settings settings;
    std::string settings_problem;  // the first line's options, refused
    Outline outline;
    std::map<std::string, const Outline::Line*> by_label;
    std::vector<std::pair<int, std::size_t>> by_number;  // (number, index in the outline), sorted
    std::vector<std::size_t> first_from;                 // the least index from each by_number entry on

    void Set(const std::string& t, const Settings& defaults) {
        text = t;
        lines = TextLines(t, false);
        if (t.empty() || t.back() == '\n') lines.emplace_back();  // the editor's line after the last line end
        for (std::string& l : lines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
        FileSettings asked = SettingsOf(t, defaults);
        settings = asked.settings;
        settings_problem = asked.problem;
        outline = OutlineOf(t, settings);
        // The index of the lines jumps go to: by label (the first of a
        // name), and by number with, for each, the first line in the text
        // numbered at least as much.
        by_label.clear();
        by_number.clear();
        for (std::size_t i = 0; i < outline.lines.size(); ++i) {
            const Outline::Line& l = outline.lines[i];
            if (!l.label.empty()) by_label.emplace(l.label, &l);
            if (l.label.empty() || settings.UseLabels) by_number.emplace_back(l.number, i);
        }
        std::sort(by_number.begin(), by_number.end());
        first_from.assign(by_number.size(), 0);
        for (std::size_t k = by_number.size(); k-- > 0;)
            first_from[k] =
                k + 1 < by_number.size() ? std::min(by_number[k].second, first_from[k + 1]) : by_number[k].second;
    }
    const std::string& Line(int n) const {
        return n >= 0 && n < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n)] : no_line;
    }
    json Position(const Place& p) const { return {{"line", p.line}, {"character", Utf16Of(Line(p.line), p.byte)}}; }
    json Range(const Place& p, int length) const {
        return {{"start", Position(p)}, {"end", Position({p.line, p.byte + length})}};
    }
};

// ------------------------------------------------------------ problems

// ------------------------------------------------------------ the outline at a place

bool Within(const Place& at, int length, const Place& p) {
    return p.line == at.line && p.byte >= at.byte && p.byte <= at.byte + length;
}

// The line a jump goes to: the label's, or the first numbered at least its
// target (looked up in the document's index, not by a walk of its lines).
const Outline::Line* Target(const Document& d, const Outline::Jump& j) {
    if (!j.label.empty()) {
        const auto it = d.by_label.find(j.label);
        return it == d.by_label.end() ? nullptr : it->second;
    }
    const auto at = std::lower_bound(d.by_number.begin(), d.by_number.end(), std::make_pair(j.target, std::size_t{0}));
    if (at == d.by_number.end()) return nullptr;
    return &d.outline.lines[d.first_from[static_cast<std::size_t>(at - d.by_number.begin())]];
}

Place PlaceOf(const Document& d, const json& position) {
    const int line = position.at("line");
    return {line, ByteOf(d.Line(line), position.at("character"))};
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

// An option's whole number from low to high, else the default.
// An option's number within its range, else the fallback, with the reason
// added to *ignored.
int Ranged(const json& options, const char* name, int low, int high, int fallback, std::vector<std::string>* ignored) {
    const auto it = options.find(name);
    if (it == options.end()) return fallback;
    if (it->is_number_integer()) {
        const long long v = it->get<long long>();
        if (v >= low && v <= high) return static_cast<int>(v);
    }
    ignored->push_back(std::string(name) + " " + it->dump() + " is not a whole number from " + std::to_string(low) +
                       " to " + std::to_string(high) + ": " + std::to_string(fallback) + " is used");
    return fallback;
}

// A list's items as "line 3:4: what; line 7:1: what".
std::string WarningsText(const std::vector<RenumberWarning>& warnings) {
    std::string text;
    for (const RenumberWarning& w : warnings)
        text += (text.empty() ? "" : "; ") + std::string("line ") + std::to_string(w.line) + ":" +
                std::to_string(w.column) + ": " + w.message;
    return text;
}

json Hover(const Document& d, const Place& p) {
    for (const Outline::Keyword& k : d.outline.keywords)
        if (Within(k.at, k.length - 1, p)) {
            const std::string help = KeywordHelp(k.code);
            // The range is the keyword's spelling, without the blanks after it.
            const std::string& line = d.Line(k.at.line);
            int length = k.length;
            while (length > 1 && static_cast<std::size_t>(k.at.byte + length - 1) < line.size() &&
                   (line[static_cast<std::size_t>(k.at.byte + length - 1)] == ' ' ||
                    line[static_cast<std::size_t>(k.at.byte + length - 1)] == '\t'))
                --length;
            if (!help.empty())
                return {{"contents", {{"kind", "markdown"}, {"value", help}}}, {"range", d.Range(k.at, length)}};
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
    std::set<const Outline::Line*> targets;
    for (const Outline::Jump& j : d.outline.jumps) targets.insert(Target(d, j));
    for (const Outline::Line& l : d.outline.lines) {
        if (l.label.empty() && !targets.count(&l)) continue;
        const std::string name = l.label.empty() ? "line " + std::to_string(l.number) : "@" + l.label;
        const json range = d.Range(l.at, static_cast<int>(d.Line(l.at.line).size()) - l.at.byte);
        symbols.push_back({{"name", name},
                           {"detail", "line " + std::to_string(l.number)},
                           {"kind", 12},
                           {"range", range},
                           {"selectionRange", range}});
    }
    return symbols;
}

namespace completion {

bool IsKeywordWord(const std::string& word) {
    for (int n = 0; n < kTokenPairs; ++n)
        for (const char* spelling : {tokens[n].main, tokens[n].alt})
            if (spelling[0] && strcasecmp(spelling, word.c_str()) == 0) return true;
    return false;
}

// The names a program uses: words of letters and digits (a $ after one)
// outside strings, REM text and comments that are no keyword.
std::set<std::string> NamesInUse(const Document& d) {
    std::set<std::string> names;
    for (const std::string& line : d.lines) {
        if (line.rfind('#', 0) == 0) continue;
        bool in_string = false;
        for (std::size_t k = 0; k < line.size();) {
            const char c = line[k];
            if (c == '"') {
                in_string = !in_string;
                ++k;
                continue;
            }
            if (in_string || !std::isalpha(static_cast<unsigned char>(c)) ||
                (k > 0 && (std::isalnum(static_cast<unsigned char>(line[k - 1])) || line[k - 1] == '@'))) {
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end]))) ++end;
            std::string word = line.substr(k, end - k);
            for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (word == "REM") break;
            if (end < line.size() && line[end] == '$') word += '$', ++end;
            if (!IsKeywordWord(word) && word.size() <= 12) names.insert(word);
            k = end;
        }
    }
    return names;
}

}  // namespace completion

// What completes the word before the cursor, by where it stands: nothing
// in a comment, a string or REM text; after @, the labels; after GOTO,
// GOSUB, RUN, LIST and LLIST the lines they can name (line numbers, or in
// labels mode the labels); at a statement's start the statement keywords;
// in an expression the functions and operators, THEN, TO and STEP, and the
// names the program uses.  Keywords match in either case and are written
// in capitals; each item replaces the word typed so far.
json Completion(const Document& d, const Place& p) {
    json items = json::array();
    const std::string& text = d.Line(p.line);
    if (text.rfind('#', 0) == 0) return items;
    const std::size_t end = std::min(text.size(), static_cast<std::size_t>(std::max(p.byte, 0)));
    std::size_t from = end;
    auto in_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '_'; };
    while (from > 0 && in_word(text[from - 1])) --from;
    const bool label = from > 0 && text[from - 1] == '@';
    if (label) --from;
    const json range = d.Range({p.line, static_cast<int>(from)}, static_cast<int>(end - from));
    auto item = [&](const std::string& shown, const std::string& filter, int kind, const std::string& detail) {
        json i = {{"label", shown},
                  {"kind", kind},
                  {"filterText", filter},
                  {"textEdit", {{"range", range}, {"newText", shown}}}};
        if (!detail.empty()) i["detail"] = detail;
        items.push_back(i);
    };
    auto labels = [&] {
        for (const Outline::Line& l : d.outline.lines)
            if (!l.label.empty()) item("@" + l.label, "@" + l.label, 12, "line " + std::to_string(l.number));
    };
    if (label) {
        labels();
        return items;
    }
    // What stands before the word: a string or REM text, and the words.
    std::vector<std::string> words;
    bool in_string = false;
    for (std::size_t k = 0; k < from;) {
        const char c = text[k];
        if (c == '"') {
            in_string = !in_string;
            ++k;
        } else if (!in_string && (std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == ':' || c == '$')) {
            std::size_t stop = k;
            while (stop < from && (std::isalnum(static_cast<unsigned char>(text[stop])) || text[stop] == '@' ||
                                   text[stop] == ':' || text[stop] == '$'))
                ++stop;
            std::string word = text.substr(k, stop - k);
            for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            words.push_back(word);
            k = stop;
        } else {
            if (!in_string && !std::isspace(static_cast<unsigned char>(c))) words.push_back(std::string(1, c));
            ++k;
        }
    }
    if (in_string || std::find(words.begin(), words.end(), "REM") != words.end()) return items;
    const std::string last = words.empty() ? "" : words.back();
    const std::string two = words.size() >= 2 ? words[words.size() - 2] + " " + last : "";
    const bool jump = last == "GOTO" || last == "GOSUB" || last == "RUN" || last == "LIST" || last == "LLIST" ||
                      two == "GO TO" || two == "GO SUB";
    if (jump) {
        if (d.settings.UseLabels)
            labels();
        else
            for (const Outline::Line& l : d.outline.lines)
                item(std::to_string(l.number), std::to_string(l.number), 12, "");
        return items;
    }
    // A statement starts after the line's number or label, or after THEN.
    const bool numbered_start = words.size() == 1 && std::isdigit(static_cast<unsigned char>(words[0][0]));
    const bool label_start = words.size() == 1 && words[0][0] == '@' && words[0].back() == ':';
    const bool start = words.empty() || numbered_start || label_start || last == "THEN";
    for (int n = 0; n < kTokenPairs; ++n) {
        const int code = TokenCode(n);
        const bool statement = code > tok::STEP;
        if (start != statement) continue;
        for (const char* spelling : {tokens[n].main, tokens[n].alt}) {
            if (!spelling[0]) continue;
            std::string word = spelling;
            for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            item(word, spelling, 14, KeywordHelp(static_cast<std::uint8_t>(code)));
        }
    }
    if (!start)
        for (const std::string& name : completion::NamesInUse(d)) item(name, name, 6, "");
    return items;
}

// The labelled line a place names (its definition or a reference), or null.
const Outline::Line* LabelAt(const Document& d, const Place& p) {
    const Outline::Line* line = LineAt(d, p);
    if (!line)
        if (const Outline::Jump* j = JumpAt(d, p)) line = Target(d, *j);
    return line && !line->label.empty() ? line : nullptr;
}

// Why basforge would not read name back as the same label, or "".
std::string RefusedName(const Document& d, const std::string& name) {
    if (name.empty() || name.size() > static_cast<std::size_t>(kLabelNameMax))
        return "a label's name has 1 to " + std::to_string(kLabelNameMax) + " characters";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E || c == ':' || c == '@' || c == '\\' || c == '%' || c == '"')
            return "a label's name is letters, digits and signs, with no blank, :, @, \\, %, \" or other character";
    }
    for (const Outline::Line& l : d.outline.lines)
        if (l.label == name) return "@" + name + " is a label already";
    if (const std::uint8_t keyword = KeywordInReference(name))
        return "@" + name + " would be read as @ and the keyword " + TokenSpelling(keyword);
    return "";
}

json PrepareRename(const Document& d, const Place& p) {
    const Outline::Line* line = LabelAt(d, p);
    if (!line) return nullptr;
    const Place at = LineAt(d, p) == line ? line->label_at : JumpAt(d, p)->at;
    return d.Range({at.line, at.byte + 1}, static_cast<int>(line->label.size()));
}

json Rename(const std::string& uri, const Document& d, const Place& p, const std::string& name) {
    const Outline::Line* line = LabelAt(d, p);
    if (!line) throw std::invalid_argument("there is no label here to rename");
    const std::string refused = RefusedName(d, name);
    if (!refused.empty()) throw std::invalid_argument(refused);
    json edits = json::array();
    edits.push_back(
        {{"range", d.Range({line->label_at.line, line->label_at.byte + 1}, static_cast<int>(line->label.size()))},
         {"newText", name}});
    for (const Outline::Jump& j : d.outline.jumps)
        if (j.label == line->label)
            edits.push_back({{"range", d.Range({j.at.line, j.at.byte + 1}, j.length - 1)}, {"newText", name}});
    return {{"changes", {{uri, edits}}}};
}

json WholeText(const Document& d, const std::string& text) {
    const int last = static_cast<int>(d.lines.size()) - 1;
    return json::array(
        {{{"range",
           {{"start", {{"line", 0}, {"character", 0}}},
            {"end", {{"line", last}, {"character", Utf16Of(d.Line(last), static_cast<int>(d.Line(last).size()))}}}}},
          {"newText", text}}});
}

}  // namespace

// The next message's body (LSP and DAP frame theirs alike: Content-Length
// headers, a blank line).
Frame ReadFrame(std::istream& in, std::string* body, std::string* why) {
    std::string header;
    bool any = false, bad = false, lost = false;
    long length = -1;
    while (std::getline(in, header)) {
        any = true;
        if (!header.empty() && header.back() == '\r') header.pop_back();
        if (header.empty()) break;
        if (header.size() < 15 || strncasecmp(header.c_str(), "Content-Length:", 15) != 0) continue;
        std::size_t from = 15;
        while (from < header.size() && (header[from] == ' ' || header[from] == '\t')) ++from;
        long n;
        if (!ReadNumber(header.c_str() + from, 0, 0x7FFFFFFFL, &n)) {
            lost = true;
            *why = "the Content-Length header is not a number of bytes";
        } else if (n > kMostMessage) {
            bad = true;
            *why = "the message is longer than " + std::to_string(kMostMessage) + " bytes";
            length = n;
        } else {
            length = n;
        }
    }
    if (!any || (!in && length < 0 && !lost)) return Frame::kEnd;
    if (lost) return Frame::kLost;
    if (bad) {
        if (length > 0) in.ignore(length);
        return Frame::kBad;
    }
    if (length < 0) {
        *why = "the message has no Content-Length header";
        return Frame::kLost;
    }
    body->assign(static_cast<std::size_t>(length), '\0');
    in.read(&(*body)[0], static_cast<std::streamsize>(length));
    return in ? Frame::kMessage : Frame::kEnd;
}

bool JsonNestsTooDeep(const std::string& text) { return TooDeep(text); }

class LanguageServer::Session {
  public:
    Session(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

    void Send(const json& message) {
        // Text that is not UTF-8 (a problem quoting half a character) is sent
        // with U+FFFD in its place rather than lost.
        const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        out_ << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
    }

    void Respond(const json& id, const json& result) { Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }

    void Error(const json& id, int code, const std::string& message) {
        Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
    }

    void PublishProblems(const std::string& uri) {
        const Document& d = documents_[uri];
        json diagnostics = json::array();
        std::vector<Problem> problems;
        if (!d.settings_problem.empty()) {
            Problem refused;
            refused.line = refused.column = 1;
            refused.message = "the options on this line are not basforge's: " + d.settings_problem;
            problems.push_back(refused);
        }
        for (Problem& p : CheckText(d.settings, d.text.data(), d.text.size())) problems.push_back(std::move(p));
        for (const Problem& p : problems) {
            const int line = p.line > 0 ? p.line - 1 : 0;
            // The column counts characters from 1: as bytes, then as UTF-16.
            const std::string& text = d.Line(line);
            int byte = 0;
            for (int c = 1; c < p.column && byte < static_cast<int>(text.size()); ++c) {
                ++byte;
                while (byte < static_cast<int>(text.size()) &&
                       (static_cast<unsigned char>(text[static_cast<std::size_t>(byte)]) & 0xC0) == 0x80)
                    ++byte;
            }
            const int start = Utf16Of(text, byte);
            // The range holds the character there whole: two units for one past
            // U+FFFF (a grey), never half a surrogate pair.
            int next = byte < static_cast<int>(text.size()) ? byte + 1 : byte;
            while (next < static_cast<int>(text.size()) &&
                   (static_cast<unsigned char>(text[static_cast<std::size_t>(next)]) & 0xC0) == 0x80)
                ++next;
            const int end = std::max(start + 1, Utf16Of(text, next));
            diagnostics.push_back(
                {{"range",
                  {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}}},
                 {"severity", p.kind == Problem::kError     ? 1
                              : p.kind == Problem::kWarning ? 2
                                                            : 3},
                 {"source", "basforge-check"},
                 {"message", p.message}});
        }
        json published = {{"uri", uri}, {"diagnostics", diagnostics}};
        if (d.version >= 0) published["version"] = d.version;
        Send({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", published}});
    }

    json Initialize(const json& params) {
        if (params.contains("initializationOptions") && params["initializationOptions"].is_object()) {
            const json& o = params["initializationOptions"];
            if (o.value("labels", false) == true) defaults_.UseLabels = 1;
            // The ranges of basforge's -s and -i; a value outside them is said.
            std::vector<std::string> ignored;
            defaults_.iStartLineNum = Ranged(o, "start", 0, 9999, 10, &ignored);
            defaults_.iLineInc = Ranged(o, "step", 1, 9990, 2, &ignored);
            if (o.value("extended", false) == true) defaults_.UseExtended = 1;
            if (o.value("utf8", false) == true) defaults_.UseUtf8 = 1;
            for (const std::string& why : ignored)
                Send({{"jsonrpc", "2.0"},
                      {"method", "window/showMessage"},
                      {"params", {{"type", 2}, {"message", "basforge-lsp: initializationOptions: " + why}}}});
        }
        const json capabilities = params.value("capabilities", json::object());
        const auto flag = [&capabilities](std::initializer_list<const char*> path) {
            const json* at = &capabilities;
            for (const char* key : path) {
                if (!at->is_object() || !at->contains(key)) return false;
                at = &(*at)[key];
            }
            return *at == true;
        };
        client_applies_edits_ = flag({"workspace", "applyEdit"});
        client_shows_disabled_actions_ = flag({"textDocument", "codeAction", "disabledSupport"});
        return {{"capabilities",
                 {{"textDocumentSync", 1},
                  {"hoverProvider", true},
                  {"definitionProvider", true},
                  {"referencesProvider", true},
                  {"documentSymbolProvider", true},
                  {"completionProvider", {{"triggerCharacters", {"@"}}}},
                  {"renameProvider", {{"prepareProvider", true}}},
                  {"documentFormattingProvider", true},
                  {"codeActionProvider", true},
                  {"executeCommandProvider", {{"commands", {"basforge.renumber"}}}}}},
                {"serverInfo", {{"name", "basforge-lsp"}, {"version", "0.1.0"}}}};
    }

    int Serve() {
        bool initialized = false, shut_down = false;
        for (;;) {
            std::string body, why;
            const Frame frame = ReadFrame(in_, &body, &why);
            if (frame == Frame::kEnd) break;
            if (frame == Frame::kLost) {
                // No frame after it can be found: say so and end, as failed.
                Error(nullptr, kParseError, why + ": the messages after it cannot be found, and the server ends");
                return 1;
            }
            if (frame == Frame::kBad) {
                Error(nullptr, kParseError, why);
                continue;
            }
            if (TooDeep(body)) {
                Error(nullptr, kInvalidRequest,
                      "the message nests deeper than " + std::to_string(kMostDepth) + " levels");
                continue;
            }
            const json message = json::parse(body, nullptr, false);
            if (message.is_discarded()) {
                Error(nullptr, kParseError, "the message is not JSON");
                continue;
            }
            // A request or notification is an object whose method is a string
            // and whose id, if any, a string, a number or null.
            const bool has_id = message.is_object() && message.contains("id");
            const json id = has_id ? message["id"] : json();
            if (!message.is_object() || (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null()) ||
                (message.contains("method") && !message["method"].is_string())) {
                Error(has_id && (id.is_string() || id.is_number_integer()) ? id : json(), kInvalidRequest,
                      "not a JSON-RPC request or notification");
                continue;
            }
            if (!message.contains("method")) continue;  // a response to the server's own request
            const std::string method = message["method"];
            const bool request = has_id;
            if (method == "exit") return shut_down ? 0 : 1;
            if (!initialized && method != "initialize") {
                if (request) Error(id, kServerNotInitialized, "the server is not initialized");
                continue;
            }
            if (shut_down) {
                if (request) Error(id, kInvalidRequest, "the server is shut down");
                continue;
            }
            // No parameters, or null (as clients send for shutdown), is an empty object.
            const json params =
                message.contains("params") && !message["params"].is_null() ? message["params"] : json::object();
            if (!params.is_object() && !params.is_array()) {
                if (request) Error(id, kInvalidParams, "the parameters are neither an object nor an array");
                continue;
            }
            try {
                if (method == "initialize") {
                    if (initialized) throw std::invalid_argument("the server is initialized already");
                    Respond(id, Initialize(params));
                    initialized = true;
                } else if (method == "initialized") {
                } else if (method == "shutdown") {
                    shut_down = true;
                    Respond(id, nullptr);
                } else if (method == "textDocument/didOpen" || method == "textDocument/didChange") {
                    const std::string uri = params.at("textDocument").at("uri");
                    std::string text;
                    if (method == "textDocument/didOpen") {
                        text = params.at("textDocument").at("text");
                    } else {
                        const json& changes = params.at("contentChanges");
                        if (!changes.is_array() || changes.empty())
                            throw std::invalid_argument("contentChanges is empty");
                        text = changes.back().at("text");
                    }
                    Document& d = documents_[uri];
                    d.Set(text, defaults_);
                    const json& document = params.at("textDocument");
                    d.version = document.contains("version") && document["version"].is_number_integer()
                                    ? document["version"].get<long>()
                                    : -1;
                    PublishProblems(uri);
                } else if (method == "textDocument/didClose") {
                    const std::string uri = params.at("textDocument").at("uri");
                    documents_.erase(uri);
                    // Its problems go with it.
                    Send({{"jsonrpc", "2.0"},
                          {"method", "textDocument/publishDiagnostics"},
                          {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
                } else if (method.rfind("textDocument/", 0) == 0 && request) {
                    const std::string uri = params.at("textDocument").at("uri");
                    const Document& d = documents_[uri];
                    const Place p = params.contains("position") ? PlaceOf(d, params.at("position")) : Place{};
                    if (method == "textDocument/hover")
                        Respond(id, Hover(d, p));
                    else if (method == "textDocument/definition")
                        Respond(id, Definition(uri, d, p));
                    else if (method == "textDocument/references")
                        Respond(id,
                                References(uri, d, p,
                                           params.value("context", json::object()).value("includeDeclaration", false)));
                    else if (method == "textDocument/documentSymbol")
                        Respond(id, Symbols(d));
                    else if (method == "textDocument/completion")
                        Respond(id, Completion(d, p));
                    else if (method == "textDocument/prepareRename")
                        Respond(id, PrepareRename(d, p));
                    else if (method == "textDocument/rename")
                        Respond(id, Rename(uri, d, p, params.at("newName").get<std::string>()));
                    else if (method == "textDocument/formatting") {
                        const std::string formatted = FormattedText(d.text, d.settings);
                        Respond(id, formatted == d.text ? json::array() : WholeText(d, formatted));
                    } else if (method == "textDocument/codeAction") {
                        // Renumbering where there are numbers (labels-mode text
                        // has none), and the other form: labels form for
                        // numbered text, numbers for labels form, each with
                        // the header its form needs.
                        json actions = json::array();
                        if (!d.settings.UseLabels)
                            actions.push_back({{"title", "Renumber the program from 10 in steps of 10"},
                                               {"command",
                                                {{"title", "Renumber"},
                                                 {"command", "basforge.renumber"},
                                                 {"arguments", {uri, 10, 10}}}}});
                        // A computed target would go to another line in the
                        // other form: then the action is shown disabled, with
                        // why, where the client shows such actions, and left
                        // out where it does not.
                        Renumbered other;
                        std::string error;
                        if (d.settings.UseLabels
                                ? ToNumberedForm(d.text, d.settings.iStartLineNum, d.settings.iLineInc, &other, &error)
                                : ToLabelsForm(d.text, &other, &error)) {
                            json action = {{"title", d.settings.UseLabels ? "Write the program with line numbers"
                                                                          : "Write the program in labels form"},
                                           {"kind", "refactor.rewrite"}};
                            if (other.warnings.empty())
                                action["edit"] = {
                                    {"changes",
                                     {{uri, WholeText(d, WithFormHeader(other.text, !d.settings.UseLabels))}}}};
                            else
                                action["disabled"] = {{"reason", WarningsText(other.warnings)}};
                            if (other.warnings.empty() || client_shows_disabled_actions_) actions.push_back(action);
                        }
                        Respond(id, actions);
                    } else {
                        Error(id, kMethodNotFound, "not handled: " + method);
                    }
                } else if (method == "workspace/executeCommand" && params.value("command", "") == "basforge.renumber") {
                    const json args = params.value("arguments", json::array());
                    const std::string uri = args.at(0);
                    const Document& d = documents_[uri];
                    // Start and step as basforge-renumber takes them; a fourth
                    // argument true applies a renumbering with computed targets.
                    const int start = args.size() > 1 ? args.at(1).get<int>() : 10;
                    const int step = args.size() > 2 ? args.at(2).get<int>() : 10;
                    const bool despite_warnings = args.size() > 3 && args.at(3) == true;
                    if (start < 1 || start > 9999)
                        throw std::invalid_argument("the start line must be in the range 1 to 9999");
                    if (step < 1 || step > 9990) throw std::invalid_argument("the step must be in the range 1 to 9990");
                    Renumbered r;
                    std::string error;
                    if (d.settings.UseLabels) {
                        Error(id, kInvalidParams, "labels-mode text has no numbers to renumber");
                        continue;
                    }
                    if (!RenumberText(d.text, start, step, &r, &error)) {
                        Error(id, kRequestFailed, error);
                        continue;
                    }
                    if (!r.warnings.empty() && !despite_warnings) {
                        // Each computed target would go to another line: say so, change nothing.
                        const std::string text = "not renumbered: " + WarningsText(r.warnings) +
                                                 "; renumber anyway with the fourth argument true";
                        Send({{"jsonrpc", "2.0"},
                              {"method", "window/showMessage"},
                              {"params", {{"type", 2}, {"message", text}}}});
                        Error(id, kRequestFailed, text);
                        continue;
                    }
                    const json edit = {{"changes", {{uri, WholeText(d, r.text)}}}};
                    if (client_applies_edits_)
                        Send({{"jsonrpc", "2.0"},
                              {"id", "renumber"},
                              {"method", "workspace/applyEdit"},
                              {"params", {{"label", "Renumber"}, {"edit", edit}}}});
                    Respond(id, edit);
                } else if (request) {
                    Error(id, kMethodNotFound, "not handled: " + method);
                }
            } catch (const std::exception& e) {
                // Missing or wrong parameters (json's own exceptions among them).
                if (request) Error(id, kInvalidParams, e.what());
            }
        }
        return 0;  // the input ended
    }

  private:
    std::istream& in_;
    std::ostream& out_;
    std::map<std::string, Document> documents_;
    Settings defaults_;
    bool client_applies_edits_ = false;           // the client said it takes workspace/applyEdit
    bool client_shows_disabled_actions_ = false;  // ... and shows a code action's disabled reason
};

LanguageServer::LanguageServer(std::istream& in, std::ostream& out) : session_(new Session(in, out)) {}
LanguageServer::~LanguageServer() = default;
int LanguageServer::Serve() { return session_->Serve(); }

}  // namespace basforge
