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

#include "image_check.h"
#include "listing.h"
#include "run.h"
#include "syntax.h"

namespace basforge {

namespace {

// A jump to a constant line, checked once every line is known.
struct Jump {
    int target;
    int line, column;
    std::uint8_t token;
};

// What one check collects.
struct CheckState {
    std::vector<Problem> problems;
    std::set<std::tuple<int, int, std::string>> seen;  // a line of labels mode fails in both passes
    std::vector<bool> numbers = std::vector<bool>(16384);
    std::vector<Jump> jumps;
    int first_number = -1;
    bool errors = false;
    int lines = 0, unnumbered = 0;  // program lines, and those with no line number
};

bool IsNameChar(std::uint8_t c) { return IsLetter(c) || IsDigit(c); }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One check: basforge's run, visited line by line, and what it found.
class Checker : public LineVisitor {
  public:
    explicit Checker(const Run& run) : r(run) {}
    const Run& r;
    CheckState state;

    void Add(Problem::Kind kind, int line, int column, const std::string& message, bool as_typed = false,
             What what = What::kOther, std::vector<std::string> args = {}) {
        if (!state.seen.insert({line, column, message}).second) return;
        state.problems.push_back({line, column, kind, message, as_typed, what, std::move(args)});
        if (kind == Problem::kError && !as_typed) state.errors = true;  // the image cannot be built
    }

    // A warning at offset in buf.
    void WarnAt(int offset, const std::string& message, Run::PlaceCursor* cursor = nullptr, What what = What::kOther) {
        int line, column;
        r.SourcePlace(offset, &line, &column, cursor);
        Add(Problem::kWarning, line, column, message, false, what);
    }

    // A failure or warning of basforge's, where the stage that gave it was.
    void AddFailure(Problem::Kind kind, const Failure& failure) {
        // A failure of no one line (the program area full, generated numbers
        // past 9999) would repeat on every line after it: once is enough.
        if (failure.input_line == 0 && !state.seen.insert({-1, -1, failure.message}).second) return;
        Add(kind, failure.line, failure.column, failure.message, false, failure.what, failure.args);
    }

    // ------------------------------------------------------------ the raw line

    // Without -u: bytes above ASCII go into the image as they stand, as ZX81
    // codes (tokens, mostly); name the character where the bytes are UTF-8.
    // Control bytes too, in every form.
    // Control bytes (but the tab, which is dropped) go in as the ZX81 codes of
    // the same value, or the deletion mark's 0x01 vanishes: name them.
    void ControlByte(int i, Run::PlaceCursor* cursor) {
        const std::string hex = Hex8(r.Line()[i]);
        if (r.Line()[i] == kMarker) {
            WarnAt(i, std::string("control byte ") + hex + " is dropped: it goes into the image as nothing", cursor);
            return;
        }
        const int code = ZXCodeOf(r.Line()[i]);
        if (code < 0) return;  // the conversion stops on it: that is reported
        std::string message = std::string("control byte ") + hex + " goes into the image as the ZX81 code " + hex;
        for (int v = 0; v < kBlockGraphics; ++v)
            if (BlockCode(v) == code) message += std::string("; write `\\") + lookup[v] + "' for it";
        if (code == 0x0B) message += " (a quote: it ends a string there)";
        WarnAt(i, message, cursor);
    }

    void ScanRawBytes() {
        Run::PlaceCursor cursor;
        for (int i = 1; r.Line()[i]; ++i) {
            if (r.Line()[i] < 0x20 && r.Line()[i] != '\t') ControlByte(i, &cursor);
            if (r.Line()[i] < 0x80 || r.Utf8Text()) continue;
            int len = 1;
            const int cp = Utf8Decode(r.Line() + i, &len);
            if (cp < 0) {
                const std::string hex = Hex8(r.Line()[i]);
                WarnAt(i, std::string("non-ASCII byte ") + hex + " goes into the image as the ZX81 code " + hex,
                       &cursor);
                continue;
            }
            const std::string character(reinterpret_cast<const char*>(r.Line() + i), static_cast<std::size_t>(len));
            char code_point[16];
            std::snprintf(code_point, sizeof code_point, "U+%04X", cp);
            std::string message = "non-ASCII character `" + character + "' (" + code_point +
                                  "): its bytes go into the image as ZX81 codes";
            int ignored;
            const int code = Utf8Code(r.Line() + i, &ignored);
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
        while (IsUnstored(r.Line()[i])) ++i;
        return i;
    }

    int NameEnd(int i) {
        while (IsNameChar(r.Line()[i])) ++i;
        return i;
    }

    std::string Text(int from, int to) {
        return std::string(reinterpret_cast<const char*>(r.Line() + from), static_cast<std::size_t>(to - from));
    }

    // After FOR and NEXT a ZX81 takes one letter, after DIM one letter (and $).
    void CheckOneLetterName(std::uint8_t token, int after) {
        const int at = Skip(after);
        const int end = NameEnd(at);
        if (end - at <= 1 || !IsLetter(r.Line()[at])) return;
        const std::string what = token == tok::DIM ? "an array name" : "a control variable";
        WarnAt(at, TokenSpelling(token) + " takes " + what + " of one letter, not `" + Upper(Text(at, end)) +
                       "': a ZX81 stops there with report C");
    }

    // GOTO, GOSUB, RUN, LIST or LLIST to a constant line: kept for when every
    // line is known.
    void NoteJump(std::uint8_t token, int at) {
        int digits, length, target;
        if (r.JumpTarget(at, &digits, &length, &target) != Run::Target::kConstant) return;
        int line, column;
        r.SourcePlace(at, &line, &column);
        state.jumps.push_back({target, line, column, token});
    }

    // A keyword found inside what reads as one name (X1TO5): the ZX81 reads it
    // as the keyword, which the text hides.
    void CheckKeywordInName(std::uint8_t token, int at) {
        int q = at;
        while (q > r.StatementStart() && IsDigit(r.Line()[q - 1])) --q;
        if (q == at || q == r.StatementStart() || !IsLetter(r.Line()[q - 1])) return;
        int after = at + 1;
        while (r.Line()[after] == kMarker) ++after;
        if (!IsNameChar(r.Line()[after])) return;
        int name = q;
        while (name > r.StatementStart() && IsNameChar(r.Line()[name - 1])) --name;
        WarnAt(at, TokenSpelling(token) + " inside `" + Upper(Text(name, at)) + TokenSpelling(token) +
                       Upper(Text(after, NameEnd(after))) + "' is the keyword: a ZX81 reads " + Upper(Text(name, at)) +
                       " " + TokenSpelling(token) + " " + Upper(Text(after, NameEnd(after))));
    }

    // The longest statement keyword that the letters at i begin with, or "".
    std::string StatementKeywordAt(int i, int end) {
        std::string best;
        const std::string letters = Text(i, end);
        for (int n = 0; n < kTokenPairs; ++n) {
            if (TokenCode(n) < tok::kFirstStatement) continue;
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
        if (statement_start)
            keyword = StatementKeywordAt(at, end);
        else if (run.size() > 4 && run.rfind("THEN", 0) == 0 && IsLetter(r.Line()[at + 4]))
            keyword = "THEN";
        if (keyword.empty()) return;
        WarnAt(at,
               "`" + run + "' is not " + keyword + ": a keyword that touches a letter stays letters (write " + keyword +
                   " " + run.substr(keyword.size()) + ")",
               nullptr, What::kTouchingKeyword);
    }

    // The warnings one translated line can show by itself.
    void AnalyseLine() {
        bool statement_start = true;
        int string_open = -1;
        int name_end = 0;  // a name's letters and digits are looked at once, from its first
        r.WalkStatement([&](const Run::Unit& unit) {
            const int i = unit.at;
            const std::uint8_t c = r.Line()[i];
            switch (unit.kind) {
            case Run::Unit::kBlank: return true;
            case Run::Unit::kRemText: return false;  // nothing more to check
            case Run::Unit::kInString: return true;
            case Run::Unit::kQuote:
                string_open = string_open < 0 ? i : -1;
                statement_start = false;
                return true;
            case Run::Unit::kToken:
                if (c >= tok::QUOTE_IMAGE) {
                    CheckKeywordInName(c, i);
                    if (c == tok::FOR || c == tok::NEXT || c == tok::DIM) CheckOneLetterName(c, i + 1);
                    if (TakesLineTarget(c)) NoteJump(c, i);
                }
                statement_start = c == tok::THEN;
                return true;
            case Run::Unit::kCharacter:
                // An escape's characters are no name: \xHH, a block graphic, \", %A.
                if (!unit.escape && IsLetter(c) && i >= name_end) {
                    name_end = NameEnd(i);
                    CheckRun(i, name_end, statement_start);
                }
                statement_start = false;
                return true;
            }
            return true;
        });
        if (string_open >= 0)
            WarnAt(string_open, "unterminated string: it runs to the end of the line", nullptr, What::kOpenString);
    }

    // The ZX81's own check of the line as it would be typed (its body is still
    // in outbuf): an error at the place the ROM marks.
    void CheckAsTyped(int body_length) {
        if (body_length < 1 || r.Body()[body_length - 1] != kNewline) return;  // a record without its NEWLINE
        int line, column;
        if (r.LineNumber() > 9999) {
            r.SourcePlace(r.StatementStart(), &line, &column);
            Add(Problem::kError, line, column, "the ZX81 refuses this line: its line numbers end at 9999", true);
            return;
        }
        SyntaxError error;
        if (CheckLineSyntax(r.Body(), body_length - 1, &error)) return;
        if (error.at < body_length - 1)
            r.SourcePlace(r.BodySource(error.at), &line, &column);
        else
            r.SourceEnd(&line, &column);
        std::string message = std::string("the ZX81 refuses this line here: expected ") + error.expected;
        if (error.not_a_statement >= 0) {
            // Name what stands there instead: a word of the text, or a keyword.
            const std::uint8_t code = r.Body()[error.not_a_statement];
            int from = r.BodySource(error.not_a_statement);
            std::string word;
            if (IsStoredToken(code))
                word = TokenSpelling(code);
            else
                for (; IsNameChar(r.Line()[from]) || (word.empty() && r.Line()[from] > ' ' && r.Line()[from] < 0x7F);
                     ++from) {
                    word += static_cast<char>(std::toupper(r.Line()[from]));
                    if (!IsNameChar(r.Line()[from])) break;
                }
            if (!word.empty()) message += ", not `" + word + "'";
        }
        Add(Problem::kError, line, column, message, true,
            error.not_a_statement >= 0 ? What::kNotAStatement
            : error.open_string        ? What::kOpenString
                                       : What::kOther);
    }

    // A label whose name starts with a keyword (@new:) is accepted, but the
    // keyword search turns every reference to it (@new) into @ and the
    // keyword, which names no label.
    void CheckLabelName() {
        int at = 1;
        while (IsSpace(r.Line()[at])) ++at;
        if (r.Line()[at] != '@') return;
        const char* name = reinterpret_cast<const char*>(r.Line() + at + 1);
        const char* colon = std::strchr(name, ':');
        if (!colon || colon == name) return;
        const std::string label(name, static_cast<std::size_t>(colon - name));
        // Other bytes are another warning's business, and a keyword search
        // would take some of them for tokens.
        for (const char c : label)
            if (static_cast<std::uint8_t>(c) >= 0x80) return;
        if (const std::uint8_t keyword = KeywordInReference(label))
            WarnAt(at, "the label @" + label + " starts with the keyword " + TokenSpelling(keyword) +
                           ": a reference @" + label + " is read as @ and " + TokenSpelling(keyword) +
                           ", so nothing can name this label");
    }

    // Each line through basforge's stages, its failure caught and placed.
    void BeforeLine(const Run&) override {
        const bool final_pass = r.FinalPass();
        if (final_pass) ScanRawBytes();
        if (final_pass && r.LabelsMode()) CheckLabelName();
    }

    bool AfterLine(const Run&, const LineReport& report) override {
        const Failure* failure = report.failure;
        if (failure) {
            AddFailure(Problem::kError, *failure);
            if (failure->message == kMissingLineNumber) ++state.unnumbered;
        }
        if (!report.final_pass) return true;
        ++state.lines;
        const int number = r.LineNumber();
        const bool numbered = report.record_size > 0 || (failure && number != r.LastLineNumber());
        if (numbered && number >= 0 && number < 16384) {
            state.numbers[static_cast<std::size_t>(number)] = true;
            if (state.first_number < 0 || number < state.first_number) state.first_number = number;
        }
        if (!failure && report.record_size > 0) {
            CheckAsTyped(report.record_size - 4);
            AnalyseLine();
        }
        return true;
    }

    // A line the reader refused is reported, and the reading goes on (unless
    // nothing after it can be read as basforge would).
    bool ReadFailed(const Run&, const Failure& failure) override {
        AddFailure(Problem::kError, failure);
        return true;
    }

    void Warning(const Failure& warning) override { AddFailure(Problem::kWarning, warning); }

    // ------------------------------------------------------------ the whole program

    // Jumps to lines that are not there: a ZX81 goes on at the next line after
    // the number (LIST lists from it).  Below the first line that is what a
    // program means by it (RUN 1, LIST 0), so those are left alone.
    void CheckJumps() {
        for (const Jump& jump : state.jumps) {
            if (jump.target < state.first_number ||
                (jump.target < 16384 && state.numbers[static_cast<std::size_t>(jump.target)]))
                continue;
            const std::string what = TokenSpelling(jump.token) + " " + std::to_string(jump.target);
            Add(Problem::kWarning, jump.line, jump.column,
                what + ": there is no line " + std::to_string(jump.target) +
                    (jump.token == tok::LIST || jump.token == tok::LLIST
                         ? ": a ZX81 lists from the next line after it"
                         : ": a ZX81 goes on at the next line after it"));
        }
    }

    // The machine the program needs, against a 1K and a 16K ZX81.
    void CheckMemory() {
        std::vector<std::uint8_t> image;
        if (const auto failure = r.MakeImage(&image)) {
            AddFailure(Problem::kError, *failure);  // the image cannot be built
            return;
        }
        ImageLayout layout;
        std::string problem;
        if (!CheckLoadable(image.data(), image.size(), &layout, &problem)) return;
        const unsigned end = MemoryEnd(layout);
        const std::string at = Hex16(end);
        if (end > kRam16KEnd)
            Add(Problem::kWarning, 0, 0,
                "the program does not fit a 16K ZX81: in memory it reaches " + at + " (RAM ends at " +
                    Hex16(kRam16KEnd) + ")");
        else if (end > kRam1KEnd) {
            const bool fits_collapsed = !layout.collapsed && CollapsedMemoryEnd(layout) <= kRam1KEnd;
            Add(Problem::kNote, 0, 0,
                std::string("the program ") + MemoryNeeded(end) + ": in memory it reaches " + at +
                    ", past a 1K ZX81's " + Hex16(kRam1KEnd) +
                    (fits_collapsed ? "; with its display collapsed (basforge-patch --collapse) it fits 1K" : ""),
                false, fits_collapsed ? What::kFitsCollapsed : What::kOther, {MemoryNeeded(end), at, Hex16(kRam1KEnd)});
        }
    }
};

// One check, from the input the run has opened.
std::vector<Problem> Check(Run& run) {
    Checker checker(run);
    CheckState& state = checker.state;
    const std::optional<Failure> failure = run.ConvertAll(&checker);
    // The input itself failed (unreadable, a line past the buffer, no
    // second pass on a pipe): nothing after it can be read as basforge would.
    if (failure) checker.AddFailure(Problem::kError, *failure);
    run.CloseInput();
    if (run.DroppedBareCarriageReturn())
        checker.Add(Problem::kWarning, 0, 0,
                    "lines end in a carriage return alone (an old Mac's line ends): basforge drops every carriage "
                    "return, so those lines run into one; save the text with LF or CR LF line ends");
    // Every line without a number: labels-mode text, checked without -l.
    if (!run.LabelsMode() && state.lines > 0 && state.unnumbered == state.lines)
        checker.Add(Problem::kNote, 0, 0,
                    "no line starts with a line number: if this is labels-mode text, check it with -l", false,
                    What::kLooksLikeLabels);
    if (!failure) {
        checker.CheckJumps();
        if (!state.errors) checker.CheckMemory();
    }
    // One problem per mistake: a line the ZX81 refuses is one error, its
    // warnings (the same mistake, seen from the text) said after the ROM's
    // words, each thing once: an open string the ROM's words name already;
    // a keyword against a letter the warning names better than the ROM's
    // "expected a statement keyword".
    std::vector<Problem>& all = state.problems;
    for (Problem& refused : all) {
        if (!(refused.kind == Problem::kError && refused.as_typed) || refused.line == 0) continue;
        bool explained = false;
        for (Problem& p : all) {
            if (!(p.kind == Problem::kWarning && !p.as_typed && p.line == refused.line)) continue;
            if (p.what == What::kTouchingKeyword && refused.what == What::kNotAStatement && !explained) {
                refused.message = "the ZX81 refuses this line here: " + p.message;
                explained = true;
            } else if (!(p.what == What::kOpenString && refused.what == What::kOpenString)) {
                refused.message += ": " + p.message;
            }
            p.line = -1;  // taken into the error
        }
    }
    all.erase(std::remove_if(all.begin(), all.end(), [](const Problem& p) { return p.line < 0; }), all.end());
    // In the order of the text; what concerns the whole file last.
    std::stable_sort(state.problems.begin(), state.problems.end(), [](const Problem& a, const Problem& b) {
        const int la = a.line ? a.line : 1 << 30, lb = b.line ? b.line : 1 << 30;
        return std::tie(la, a.column) < std::tie(lb, b.column);
    });
    return std::move(state.problems);
}

}  // namespace

std::vector<Problem> CheckText(const Settings& settings, const char* text, std::size_t size) {
    Run run(settings);
    run.OpenInputText(text, size);
    return Check(run);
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
