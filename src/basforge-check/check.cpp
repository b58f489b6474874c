// The checker: basforge's own reading of the text, line by line with every
// failure caught, then the warnings that only a whole program shows.
#include "check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include <strings.h>

#include "basforge.h"
#include "image_check.h"

namespace basforge {

namespace {

// A jump to a constant line, checked once every line is known.
struct Jump {
    int target;
    int line, column;
    std::uint8_t token;
};

// The state of one check, reset for every file.
struct CheckState {
    std::vector<Problem> problems;
    std::set<std::tuple<int, int, std::string>> seen;  // a line of labels mode fails in both passes
    std::vector<bool> numbers = std::vector<bool>(16384);
    std::vector<Jump> jumps;
    int first_number = -1;
    bool errors = false;
} state;

bool IsNameChar(std::uint8_t c) { return IsLetter(c) || IsDigit(c); }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The token code of a keyword by its main spelling.
std::uint8_t CodeOf(const char* spelling) {
    for (int n = 0; n < kTokenPairs; ++n)
        if (std::strcmp(tokens[n].main, spelling) == 0) return TokenCode(n);
    return 0;
}

const std::uint8_t kThen = CodeOf("then"), kGoto = CodeOf("go to"),
                   kGosub = CodeOf("go sub"), kRun = CodeOf("run"), kList = CodeOf("list"), kFor = CodeOf("for"),
                   kNext = CodeOf("next"), kDim = CodeOf("dim");
constexpr std::uint8_t kFirstStatementCode = 0xE1;  // LPRINT; the statement keywords run to COPY

// The keyword as basforge's text spells it, in capitals.
std::string Spelling(std::uint8_t code) {
    const TokenPair& pair = tokens[255 - code];
    return Upper(pair.alt[0] ? pair.alt : pair.main);
}

void Add(Problem::Kind kind, int line, int column, const std::string& message) {
    if (!state.seen.insert({line, column, message}).second) return;
    state.problems.push_back({line, column, kind, message});
    if (kind == Problem::kError) state.errors = true;
}

// A warning at offset in buf.
void WarnAt(int offset, const std::string& message, PlaceCursor* cursor = nullptr) {
    int line, column;
    SourcePlace(offset, &line, &column, cursor);
    Add(Problem::kWarning, line, column, message);
}

// basforge's message without its "line N: " (and "warning: "), placed
// where the stage that gave it was.
void AddMessage(Problem::Kind kind, const char* message) {
    std::string text = message;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    int number, skip = 0;
    const bool of_a_line = std::sscanf(text.c_str(), "line %d: %n", &number, &skip) == 1 && skip > 0;
    if (of_a_line) text.erase(0, skip);
    if (text.rfind("warning: ", 0) == 0) text.erase(0, 9);
    // A failure of no one line (the program area full, generated numbers
    // past 9999) would repeat on every line after it: once is enough.
    if (!of_a_line && !state.seen.insert({-1, -1, text}).second) return;
    int line, column;
    SourcePlace(of_a_line ? iFailOffset : -1, &line, &column);
    Add(kind, line, column, text);
}

void CollectWarning(const char* message) { AddMessage(Problem::kWarning, message); }

// ------------------------------------------------------------ the raw line

// Without -u: bytes above ASCII go into the image as they stand, as ZX81
// codes (tokens, mostly); name the character where the bytes are UTF-8.
// Control bytes too, in every form.
// Control bytes (but the tab, which is dropped) go in as the ZX81 codes of
// the same value, or the deletion mark's 0x01 vanishes: name them.
void ControlByte(int i, PlaceCursor* cursor) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", buf[i]);
    if (buf[i] == kMarker) {
        WarnAt(i, std::string("control byte ") + hex + " is dropped: it goes into the image as nothing", cursor);
        return;
    }
    const int code = ZXCodeOf(buf[i]);
    if (code < 0) return;  // the conversion stops on it: that is reported
    std::string message = std::string("control byte ") + hex + " goes into the image as the ZX81 code " + hex;
    for (int v = 0; v < kBlockGraphics; ++v)
        if (BlockCode(v) == code) message += std::string("; write `\\") + lookup[v] + "' for it";
    if (code == 0x0B) message += " (a quote: it ends a string there)";
    WarnAt(i, message, cursor);
}

void ScanRawBytes() {
    PlaceCursor cursor;
    for (int i = 1; buf[i]; ++i) {
        if (buf[i] < 0x20 && buf[i] != '\t') ControlByte(i, &cursor);
        if (buf[i] < 0x80 || UseUtf8) continue;
        char hex[8];
        int len = 1;
        const int cp = Utf8Decode(buf + i, &len);
        if (cp < 0) {
            std::snprintf(hex, sizeof hex, "0x%02X", buf[i]);
            WarnAt(i, std::string("non-ASCII byte ") + hex + " goes into the image as the ZX81 code " + hex, &cursor);
            continue;
        }
        const std::string character(reinterpret_cast<const char*>(buf + i), static_cast<std::size_t>(len));
        char code_point[16];
        std::snprintf(code_point, sizeof code_point, "U+%04X", cp);
        std::string message = "non-ASCII character `" + character + "' (" + code_point +
                              "): its bytes go into the image as ZX81 codes";
        int ignored;
        const int code = Utf8Code(buf + i, &ignored);
        if (code == 0x0C) {
            message += "; the pound sign is written #, or use -u";
        } else if (code >= 0) {
            for (int v = 0; v < kBlockGraphics; ++v)
                if (BlockCode(v) == code) message += std::string("; write \\") + lookup[v] + ", or use -u";
        }
        WarnAt(i, message, &cursor);
        i += len - 1;
    }
}

// ------------------------------------------------------------ the translated line

// The next offset from i that holds something other than a deletion mark or
// a blank.
int Skip(int i) {
    while (buf[i] == kMarker || buf[i] == ' ' || buf[i] == '\t') ++i;
    return i;
}

int NameEnd(int i) {
    while (IsNameChar(buf[i])) ++i;
    return i;
}

std::string Text(int from, int to) { return std::string(reinterpret_cast<const char*>(buf + from), to - from); }

// After FOR and NEXT a ZX81 takes one letter, after DIM one letter (and $).
void CheckOneLetterName(std::uint8_t token, int after) {
    const int at = Skip(after);
    const int end = NameEnd(at);
    if (end - at <= 1 || !IsLetter(buf[at])) return;
    const std::string what = token == kDim ? "an array name" : "a control variable";
    WarnAt(at, Spelling(token) + " takes " + what + " of one letter, not `" + Upper(Text(at, end)) +
                   "': a ZX81 stops there with report C");
}

// GOTO, GOSUB, RUN or LIST to a constant line: kept for when every line is known.
void NoteJump(std::uint8_t token, int at) {
    int k = Skip(at + 1);
    if (!IsDigit(buf[k])) return;
    long target = 0;
    for (; IsDigit(buf[k]); ++k) target = std::min(target * 10 + (buf[k] - '0'), 100000L);
    if (buf[k] == '.' || buf[k] == 'e' || buf[k] == 'E' || buf[Skip(k)] != 0) return;  // not a line number alone
    int line, column;
    SourcePlace(at, &line, &column);
    state.jumps.push_back({static_cast<int>(target), line, column, token});
}

// A keyword found inside what reads as one name (X1TO5): the ZX81 reads it
// as the keyword, which the text hides.
void CheckKeywordInName(std::uint8_t token, int at) {
    int q = at;
    while (q > linestart && IsDigit(buf[q - 1])) --q;
    if (q == at || q == linestart || !IsLetter(buf[q - 1])) return;
    int after = at + 1;
    while (buf[after] == kMarker) ++after;
    if (!IsNameChar(buf[after])) return;
    int name = q;
    while (name > linestart && IsNameChar(buf[name - 1])) --name;
    WarnAt(at, Spelling(token) + " inside `" + Upper(Text(name, at)) + Spelling(token) + Upper(Text(after, NameEnd(after))) +
                   "' is the keyword: a ZX81 reads " + Upper(Text(name, at)) + " " + Spelling(token) + " " +
                   Upper(Text(after, NameEnd(after))));
}

// The longest statement keyword that the letters at i begin with, or "".
std::string StatementKeywordAt(int i, int end) {
    std::string best;
    const std::string letters = Text(i, end);
    for (int n = 0; n < kTokenPairs; ++n) {
        if (TokenCode(n) < kFirstStatementCode) continue;
        for (const char* spelling : {tokens[n].main, tokens[n].alt}) {
            const std::size_t len = std::strlen(spelling);
            if (len == 0 || len >= letters.size() || std::strchr(spelling, ' ')) continue;
            if (strncasecmp(letters.c_str(), spelling, len) == 0 && len > best.size()) best = Upper(spelling);
        }
    }
    return best;
}

// A keyword spelled against a letter stays letters (THENPRINT, GOTOX).
void CheckRun(int at, int end, bool statement_start) {
    const std::string run = Upper(Text(at, end));
    std::string keyword;
    if (statement_start) keyword = StatementKeywordAt(at, end);
    else if (run.size() > 4 && run.rfind("THEN", 0) == 0 && IsLetter(buf[at + 4])) keyword = "THEN";
    if (keyword.empty()) return;
    WarnAt(at, "`" + run + "' is not " + keyword + ": a keyword that touches a letter stays letters (write " + keyword +
                   " " + run.substr(keyword.size()) + ")");
}

// The warnings one translated line can show by itself.
void AnalyseLine() {
    bool statement_start = true;
    int string_open = -1;
    for (int i = linestart; buf[i];) {
        const std::uint8_t c = buf[i];
        if (c == kMarker || c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (string_open >= 0) {
            if (c == '"') string_open = -1;
            i += c == '\\' && buf[i + 1] ? 2 : 1;
            continue;
        }
        if (c == '"') {
            string_open = i++;
            statement_start = false;
            continue;
        }
        if (c == '\\') {
            // An escape's characters are no name: \xHH, a block graphic, \".
            i += UseExtended && HexEscapeAt(buf + i) >= 0 ? 4 : buf[i + 1] && StartsBlockGraphic(buf[i + 1]) ? 3 : 2;
            statement_start = false;
            continue;
        }
        if (UseUtf8 && c == kUtf8Mark) {
            i += 2;
            statement_start = false;
            continue;
        }
        if (c >= 0xC0) {
            if (c == kRemToken) return;  // REM text: nothing more to check
            CheckKeywordInName(c, i);
            if (c == kFor || c == kNext || c == kDim) CheckOneLetterName(c, i + 1);
            if (c == kGoto || c == kGosub || c == kRun || c == kList) NoteJump(c, i);
            statement_start = c == kThen;
            ++i;
            continue;
        }
        if (IsLetter(c)) {
            const int end = NameEnd(i);
            CheckRun(i, end, statement_start);
            statement_start = false;
            i = end;
            continue;
        }
        statement_start = false;
        ++i;
    }
    if (string_open >= 0) WarnAt(string_open, "unterminated string: it runs to the end of the line");
}

// One line through basforge's stages, its failure caught and placed.
void CheckLine() {
    const bool final_pass = !UseLabels || iPassNum >= 2;
    if (final_pass) ScanRawBytes();
    const int program_before = fileptr;
    bool stopped = false;
    try {
        ConvertLine();
    } catch (const Stopped& stop) {
        AddMessage(Problem::kError, stop.message.c_str());
        stopped = true;
    }
    const int number = iLineNum;
    const bool numbered = fileptr != program_before || (stopped && number != iLastLineNum);
    // A line that failed does not set the order for the lines after it.
    if (stopped && !UseLabels) iLineNum = iLastLineNum;
    if (!final_pass) return;
    if (numbered && number >= 0 && number < 16384) {
        state.numbers[static_cast<std::size_t>(number)] = true;
        if (state.first_number < 0 || number < state.first_number) state.first_number = number;
    }
    if (!stopped && fileptr != program_before) AnalyseLine();
}

// The next program line, directive lines that fail reported on the way.
// A line too long for the buffer ends the reading: the rest of it would be
// read as lines of their own.
bool ReadLine() {
    for (;;) {
        try {
            return ReadProgramLine();
        } catch (const Stopped& stop) {
            if (stop.message.find("line too big for input buffer") != std::string::npos ||
                stop.message.rfind("line ", 0) != 0)
                throw;
            AddMessage(Problem::kError, stop.message.c_str());
        }
    }
}

// ------------------------------------------------------------ the whole program

// Jumps to lines that are not there: a ZX81 goes on at the next line after
// the number (LIST lists from it).  Below the first line that is what a
// program means by it (RUN 1, LIST 0), so those are left alone.
void CheckJumps() {
    for (const Jump& jump : state.jumps) {
        if (jump.target < state.first_number || (jump.target < 16384 && state.numbers[jump.target])) continue;
        const std::string what = Spelling(jump.token) + " " + std::to_string(jump.target);
        Add(Problem::kWarning, jump.line, jump.column,
            what + ": there is no line " + std::to_string(jump.target) +
                (jump.token == kList ? ": a ZX81 lists from the next line after it"
                                     : ": a ZX81 goes on at the next line after it"));
    }
}

// The machine the program needs, against a 1K and a 16K ZX81.
void CheckMemory() {
    static std::uint8_t image[kMaxImageSize];
    const int size = BuildImage(image);
    ImageLayout layout;
    std::string problem;
    if (!CheckLoadable(image, static_cast<std::size_t>(size), &layout, &problem)) return;
    const unsigned end = MemoryEnd(layout);
    char at[8];
    std::snprintf(at, sizeof at, "0x%04X", end);
    if (end > 0x8000)
        Add(Problem::kWarning, 0, 0,
            std::string("the program does not fit a 16K ZX81: in memory it reaches ") + at + " (RAM ends at 0x8000)");
    else if (end > 0x4400)
        Add(Problem::kNote, 0, 0,
            std::string("the program ") + MemoryNeeded(end) + ": in memory it reaches " + at +
                ", past a 1K ZX81's 0x4400" +
                (!layout.collapsed && CollapsedMemoryEnd(layout) <= 0x4400
                     ? "; with its display collapsed (basforge-patch --collapse) it fits 1K"
                     : ""));
}

}  // namespace

std::vector<Problem> CheckProgram(const char* file, const CheckSettings& settings) {
    state = CheckState();
    ResetRun();
    UseLabels = settings.labels;
    iStartLineNum = settings.start_line;
    iLineInc = settings.line_step;
    UseExtended = settings.extended;
    UseUtf8 = settings.utf8;
    ApplyMode();
    if (file) std::snprintf(sInFile, sizeof sInFile, "%s", file);
    const CatchFailures catching(CollectWarning);
    bool read = false;
    try {
        OpenInput();
        ConvertInput(CheckLine, ReadLine);
        read = true;
    } catch (const Stopped& stop) {
        // The input itself failed (unreadable, a line past the buffer, no
        // second pass on a pipe): nothing after it can be read as basforge would.
        AddMessage(Problem::kError, stop.message.c_str());
        if (std::strncmp(stop.message.c_str(), "line ", 5) != 0 && !state.problems.empty()) {
            state.problems.back().line = 0;  // of the file, not of a line
            state.problems.back().column = 0;
        }
    }
    CloseInput();
    if (read) {
        CheckJumps();
        if (!state.errors) {
            try {
                CheckMemory();
            } catch (const Stopped& stop) {
                AddMessage(Problem::kError, stop.message.c_str());  // the image cannot be built
            }
        }
    }
    // In the order of the text; what concerns the whole file last.
    std::stable_sort(state.problems.begin(), state.problems.end(), [](const Problem& a, const Problem& b) {
        const int la = a.line ? a.line : 1 << 30, lb = b.line ? b.line : 1 << 30;
        return std::tie(la, a.column) < std::tie(lb, b.column);
    });
    return state.problems;
}

const char* KindName(Problem::Kind kind) {
    static const char* const kinds[] = {"error", "warning", "note"};
    return kinds[kind];
}

std::string FormatProblem(const std::string& file, const Problem& problem) {
    std::string place = file + ":";
    if (problem.line > 0) place += std::to_string(problem.line) + ":" + std::to_string(problem.column) + ":";
    return place + " " + KindName(problem.kind) + ": " + problem.message;
}

}  // namespace basforge
