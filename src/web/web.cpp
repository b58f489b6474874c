// The web page's module: the commands' own stages and tools behind a few C
// functions for the page's JavaScript.  Each takes the page's state (a
// Page, from bf_new) first; results stay in it until the next call, and
// the page reads them through the accessors.
#include <dirent.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <cstdio>
#include <string>
#include <vector>

#include "basforge.h"
#include "check.h"
#include "image_check.h"
#include "keys.h"
#include "listing.h"
#include "lsp.h"
#include "patch.h"
#include "session.h"
#include "tape.h"
#include "tape_reader.h"
#include "variables.h"

namespace basforge {

// Everything the page's module holds between calls (bf_new).
struct Page {
    std::string text;                  // the last text result (messages, listing, JSON)
    std::string warnings;              // the last call's warnings
    std::string failure_json = "{}";   // the last conversion's failure: message, what, args
    std::string open_report;           // what reading the last tape opened said of its programs
    std::vector<char> page_text;       // the program text the page gave
    std::vector<std::uint8_t> image;   // the last converted or opened image
    std::vector<std::uint8_t> output;  // that image patched, or a tape of it (the bytes result)
    std::vector<std::uint8_t> rom;     // the ROM the page gave
    Session session;                   // the ZX81, once a program runs
    std::set<int> breaks;              // the program lines to stop before
    bool in_code = false;              // stopped in machine code: held there, no frame runs, until a resume
};

}  // namespace basforge

using basforge::Page;

namespace {

using namespace basforge;

// What a failure or problem is, and its arguments, as JSON members for the
// page, which words those its own way.
const char* WhatName(What what) {
    switch (what) {
    case What::kNumbersPastEnd: return "numbers-past-end";
    case What::kLooksLikeLabels: return "looks-like-labels";
    case What::kFitsCollapsed: return "fits-collapsed";
    case What::kOther: break;
    }
    return "other";
}
std::string Json(const std::string& s);
std::string WhatMembers(What what, const std::vector<std::string>& args) {
    std::string out = ",\"what\":\"" + std::string(WhatName(what)) + "\",\"args\":[";
    for (std::size_t k = 0; k < args.size(); ++k) out += (k ? "," : "") + Json(args[k]);
    return out + "]";
}

// s as a JSON string, quoted and escaped.
std::string Json(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Reads options as basforge's command line (words after the command's
// name) with basforge's own parser into *settings: false, with basforge's
// message as the text result, when one is refused.
bool ParseWords(Page* page, std::vector<std::string> words, Settings* settings) {
    words.insert(words.begin(), "basforge");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    const ParsedOptions options = ParseOptions(static_cast<int>(argv.size()), argv.data());
    if (options.failure) {
        page->text = options.failure->Text();
        return false;
    }
    *settings = options.settings;
    return true;
}

// The whole of a file embedded in the module (empty when there is none).
std::string FileText(const std::string& path) {
    std::string content;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) content.append(chunk, n);
        std::fclose(f);
    }
    return content;
}

// The page's options, checked as basforge checks them on its command line;
// the start and step are passed in labels mode only, the one they affect.
bool PageOptions(Page* page, int labels, int start, int step, int extended, int utf8, Settings* settings) {
    std::vector<std::string> words;
    if (labels) words = {"-l", "-s", std::to_string(start), "-i", std::to_string(step)};
    if (extended) words.push_back("-e");
    if (utf8) words.push_back("-u");
    return ParseWords(page, words, settings);
}

}  // namespace

extern "C" {

// The page's state, made once for a module (and let go with bf_free).
EMSCRIPTEN_KEEPALIVE Page* bf_new() { return new Page; }
EMSCRIPTEN_KEEPALIVE void bf_free(Page* page) { delete page; }

// The text result and the bytes result of the last call.
EMSCRIPTEN_KEEPALIVE const char* bf_text(Page* page) { return page->text.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* bf_bytes(Page* page) { return page->output.data(); }
EMSCRIPTEN_KEEPALIVE int bf_bytes_size(Page* page) { return static_cast<int>(page->output.size()); }

// Converts the program as basforge with these options would: returns the
// image's size (the image is then the bytes result), or -1 with basforge's
// message as the text result.  Warnings: bf_warnings.
EMSCRIPTEN_KEEPALIVE int bf_convert(Page* page, const char* program, int length, int labels, int start, int step,
                                    int extended, int utf8) {
    page->image.clear();
    page->output.clear();
    Settings settings;
    if (!PageOptions(page, labels, start, step, extended, utf8, &settings)) return -1;
    const Conversion converted = ConvertText(settings, program, static_cast<std::size_t>(length));
    page->warnings.clear();
    for (const Failure& warning : converted.warnings) page->warnings += warning.Text();
    if (converted.failure) {
        page->text = converted.failure->Text();
        page->failure_json = "{\"message\":" + Json(converted.failure->Text()) +
                             WhatMembers(converted.failure->what, converted.failure->args) + "}";
        return -1;
    }
    page->image = converted.image;
    page->output = page->image;
    page->text.clear();
    return static_cast<int>(page->image.size());
}

EMSCRIPTEN_KEEPALIVE const char* bf_warnings(Page* page) { return page->warnings.c_str(); }

// The options a text's header ("# basforge -l -s 100") asks for, as JSON
// {"labels":true,"start":100,"step":2,"extended":false,"utf8":false}, or
// "" when its first line is no header (or a comment that is no options).
EMSCRIPTEN_KEEPALIVE const char* bf_header(Page* page, const char* program, int length) {
    const FileHeader read = ReadFileHeader(program, static_cast<std::size_t>(length));
    const Settings* header = read.present && !read.options.failure ? &read.options.settings : nullptr;
    page->text.clear();
    if (header) {
        auto flag = [](bool on) { return on ? "true" : "false"; };
        page->text = std::string("{\"labels\":") + flag(header->UseLabels) +
                     ",\"start\":" + std::to_string(header->iStartLineNum) +
                     ",\"step\":" + std::to_string(header->iLineInc) + ",\"extended\":" + flag(header->UseExtended) +
                     ",\"utf8\":" + flag(header->UseUtf8) + "}";
    }
    return page->text.c_str();
}

// Which text line makes which program line, as JSON [[text line, program
// line], ...] (1-based text lines; a label on a line of its own names the
// line after it), read with these options as bf_convert reads them.
EMSCRIPTEN_KEEPALIVE const char* bf_line_numbers(Page* page, const char* program, int length, int labels, int start,
                                                 int step, int extended, int utf8) {
    Settings settings;
    page->text = "[";
    if (PageOptions(page, labels, start, step, extended, utf8, &settings)) {
        bool first = true;
        for (const Outline::Line& line :
             OutlineOf(std::string(program, static_cast<std::size_t>(length)), settings).lines) {
            page->text += std::string(first ? "" : ",") + "[" + std::to_string(line.at.line + 1) + "," +
                          std::to_string(line.number) + "]";
            first = false;
        }
    }
    page->text += "]";
    return page->text.c_str();
}

// The last failed conversion's failure as JSON: {message, what, args}.
EMSCRIPTEN_KEEPALIVE const char* bf_failure(Page* page) { return page->failure_json.c_str(); }

// basforge-check's report on the program as JSON: [{line, column, kind, message}].
EMSCRIPTEN_KEEPALIVE const char* bf_check(Page* page, const char* program, int length, int labels, int start, int step,
                                          int extended, int utf8) {
    Settings settings;
    if (!PageOptions(page, labels, start, step, extended, utf8, &settings)) {
        if (!page->text.empty() && page->text.back() == '\n') page->text.pop_back();
        page->text = "[{\"line\":0,\"column\":0,\"kind\":\"error\",\"message\":" + Json(page->text) + "}]";
        return page->text.c_str();
    }
    page->text = "[";
    for (const Problem& p : CheckText(settings, program, static_cast<std::size_t>(length))) {
        if (page->text.size() > 1) page->text += ",";
        page->text += "{\"line\":" + std::to_string(p.line) + ",\"column\":" + std::to_string(p.column) +
                      ",\"kind\":\"" + KindName(p.kind) + "\",\"message\":" + Json(p.message) +
                      WhatMembers(p.what, p.args) + "}";
    }
    page->text += "]";
    return page->text.c_str();
}

// Room for size bytes of program text from the page (and a NUL after
// them), on the heap: the text of bf_convert and bf_check.
EMSCRIPTEN_KEEPALIVE char* bf_text_buffer(Page* page, int size) {
    page->page_text.assign(static_cast<std::size_t>(size < 0 ? 0 : size) + 1, '\0');
    return page->page_text.data();
}

// Takes an image from the page (an opened .P file) as the current image;
// returns its size.
EMSCRIPTEN_KEEPALIVE std::uint8_t* bf_image_buffer(Page* page, int size) {
    page->image.assign(static_cast<std::size_t>(size), 0);
    return page->image.data();
}

// The current image as basforge-patch would leave it: collapsed display,
// auto-run from a line (-1: none).  Returns the size (the bytes result), or
// -1 with the message as the text result.
EMSCRIPTEN_KEEPALIVE int bf_patch(Page* page, int autorun, int collapse) {
    page->warnings.clear();
    page->output = page->image;
    ImageLayout layout;
    PatchSettings settings;
    settings.autorun = autorun;
    settings.collapse = collapse != 0;
    auto refused = CheckedLayout("basforge-patch", "program", page->output.data(), page->output.size(), &layout);
    if (!refused) refused = PatchImage(&page->output, settings, &layout);
    if (refused) {
        page->text = refused->Text();
        page->output.clear();
        return -1;
    }
    return static_cast<int>(page->output.size());
}

// The patched image (the bytes result of bf_patch) as a tape file, as
// basforge-tape writes it: format 0 .wav, 1 .p81, 2 .tzx.  Returns its size
// (the bytes result), or -1 with the message as the text result.
EMSCRIPTEN_KEEPALIVE int bf_tape(Page* page, int format, const char* name) {
    page->warnings.clear();
    static constexpr TapeFormat kFormats[] = {TapeFormat::kWav, TapeFormat::kP81, TapeFormat::kTzx};
    Bytes tape;
    ImageLayout layout;
    std::string warning;
    auto refused = CheckedLayout("basforge-tape", "program", page->output.data(), page->output.size(), &layout);
    if (!refused)
        refused = MakeTape(name, page->output.data(), layout, kFormats[format < 0 || format > 2 ? 0 : format], &tape,
                           &warning);
    if (refused) {
        page->text = refused->Text();
        return -1;
    }
    if (!warning.empty()) page->warnings += "warning: " + warning + "\n";
    page->output = std::move(tape);
    return static_cast<int>(page->output.size());
}

// The current image listed as basforge-list lists it (extended: -e, utf8:
// -U): the listing is the text result, its warnings bf_warnings; returns
// basforge-list's exit status.
EMSCRIPTEN_KEEPALIVE int bf_list(Page* page, const char* name, int extended, int utf8) {
    std::string listing;
    int status = 1;
    page->warnings.clear();
    if (const auto refused = ListImageAs("basforge-list", name, page->image.data(), page->image.size(), extended != 0,
                                         false, &listing, &page->warnings, &status, utf8 != 0)) {
        page->warnings = refused->Text();
        page->text.clear();
        return 1;
    }
    page->text = listing;
    return status;
}

}  // extern "C"

namespace {

// The current image's program as a ZX81 lists it on its 32-column screen,
// from the first line numbered first_line or above until max_rows rows are
// full: rows of cells, each one UTF-8 character and whether it is inverse;
// lines wrapped at 32.
using Cell = std::pair<std::string, bool>;
std::vector<std::vector<Cell>> ListedRows(Page* page, int first_line, std::size_t max_rows) {
    std::vector<std::vector<Cell>> rows;
    ImageLayout layout;
    std::string problem;
    if (!CheckLoadable(page->image.data(), page->image.size(), &layout, &problem)) return rows;
    LineRecord line;
    for (std::size_t at = kSysVarsSize; rows.size() < max_rows && NextLine(page->image.data(), layout, &at, &line);) {
        if (line.number < first_line) continue;
        // The line number right-aligned in four columns, as LIST shows it.
        const std::size_t digits = std::to_string(line.number).size();
        const std::string shown = std::string(digits < 4 ? 4 - digits : 0, ' ') + PreviewLine(line);
        // Cells: one UTF-8 character each; reverse video marks inverse ones.
        std::vector<Cell> cells;
        bool inverse = false;
        constexpr std::size_t kOn = sizeof kReverseOn - 1, kOff = sizeof kReverseOff - 1;
        for (std::size_t i = 0; i < shown.size();) {
            if (shown.compare(i, kOn, kReverseOn) == 0) {
                inverse = true;
                i += kOn;
            } else if (shown.compare(i, kOff, kReverseOff) == 0) {
                inverse = false;
                i += kOff;
            } else {
                std::size_t n = 1;
                while (i + n < shown.size() && (static_cast<unsigned char>(shown[i + n]) & 0xC0) == 0x80) ++n;
                cells.push_back({shown.substr(i, n), inverse});
                i += n;
            }
        }
        for (std::size_t from = 0; from < cells.size() || from == 0; from += 32)
            rows.emplace_back(cells.begin() + static_cast<std::ptrdiff_t>(std::min(from, cells.size())),
                              cells.begin() + static_cast<std::ptrdiff_t>(std::min(from + 32, cells.size())));
    }
    return rows;
}

// Rows of 32 ZX81 codes (spaces after a short row) as the bytes result.
void CodeRows(Page* page, const std::vector<std::vector<std::uint8_t>>& rows) {
    page->output.assign(rows.size() * 32, 0x00);
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::copy_n(rows[r].begin(), std::min<std::size_t>(32, rows[r].size()),
                    page->output.begin() + static_cast<std::ptrdiff_t>(r * 32));
}

}  // namespace

extern "C" {

// The current image's listing from the first line numbered first_line or
// above, at most max_rows rows, as rows of 32 ZX81 codes (the bytes result), for
// drawing with the ZX81's characters; returns the number of rows.
EMSCRIPTEN_KEEPALIVE int bf_listed_codes(Page* page, int first_line, int max_rows) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (const std::vector<Cell>& cells : ListedRows(page, first_line, static_cast<std::size_t>(max_rows))) {
        std::vector<std::uint8_t> codes;
        for (const Cell& cell : cells) {
            int length = 0;
            const auto* p = reinterpret_cast<const std::uint8_t*>(cell.first.c_str());
            const int code = p[0] < 0x80 ? ZXCodeOf(p[0]) : Utf8Code(p, &length);
            codes.push_back(static_cast<std::uint8_t>((code < 0 ? 0x0F : code) | (cell.second ? kInverse : 0)));
        }
        rows.push_back(codes);
    }
    if (rows.size() > static_cast<std::size_t>(max_rows)) rows.resize(static_cast<std::size_t>(max_rows));
    CodeRows(page, rows);
    return static_cast<int>(rows.size());
}

// The 24 rows of the current image's display file (the screen it was
// saved with) as rows of 32 codes (the bytes result); returns 24, or 0 for
// a collapsed display holding nothing.
EMSCRIPTEN_KEEPALIVE int bf_display_codes(Page* page) {
    ImageLayout layout;
    std::string problem;
    std::vector<std::vector<std::uint8_t>> rows;
    if (CheckLoadable(page->image.data(), page->image.size(), &layout, &problem)) {
        std::size_t at = OffsetOf(layout.d_file) + 1;  // after the first NEWLINE
        for (int row = 0; row < 24 && at < page->image.size(); ++row) {
            std::vector<std::uint8_t> codes;
            while (at < page->image.size() && page->image[at] != kNewline) codes.push_back(page->image[at++]);
            ++at;
            rows.push_back(codes);
        }
    }
    CodeRows(page, rows);
    return static_cast<int>(rows.size());
}

// The options an example's NAME.args file gives (none: basforge's
// defaults), as JSON members.
static std::string ExampleOptions(Page* page, const std::string& args) {
    std::vector<std::string> words;
    for (std::size_t at = 0; (at = args.find_first_not_of(" \t\r\n", at)) != std::string::npos;) {
        const std::size_t end = args.find_first_of(" \t\r\n", at);
        words.push_back(args.substr(at, end - at));
        at = end;
    }
    Settings s;
    ParseWords(page, words, &s);
    return std::string(",\"labels\":") + (s.UseLabels ? "true" : "false") +
           ",\"start\":" + std::to_string(s.iStartLineNum) + ",\"step\":" + std::to_string(s.iLineInc) +
           ",\"extended\":" + (s.UseExtended ? "true" : "false") + ",\"utf8\":" + (s.UseUtf8 ? "true" : "false");
}

// The shipped examples (every /examples/NAME.bas, by name), as JSON:
// [{name, text, labels, start, step, extended, utf8}].
EMSCRIPTEN_KEEPALIVE const char* bf_examples(Page* page) {
    std::vector<std::string> names;
    if (DIR* folder = opendir("/examples")) {
        while (const dirent* entry = readdir(folder)) {
            const std::string file = entry->d_name;
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bas") == 0)
                names.push_back(file.substr(0, file.size() - 4));
        }
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    std::string examples = "[";
    for (const std::string& name : names) {
        if (examples.size() > 1) examples += ",";
        examples += "{\"name\":" + Json(name) + ",\"text\":" + Json(FileText("/examples/" + name + ".bas")) +
                    ExampleOptions(page, FileText("/examples/" + name + ".args")) + "}";
    }
    page->text = examples + "]";
    return page->text.c_str();
}

// ---------------------------------------------------------- opening files

// Makes the program a file holds the current image: the file's bytes are in
// the image buffer (bf_image_buffer); kind 0 is a .P image, 1 a .p81 tape,
// 2 a .tzx tape.  Returns 0, or -1 with what is wrong as the text result.
EMSCRIPTEN_KEEPALIVE int bf_open(Page* page, int kind) {
    page->open_report.clear();
    if (kind == 0) return 0;
    // A tape: every program on it read as basforge-tape --read reads it
    // (a recording's, or a .p81's or .tzx's each), the first one opened.
    std::vector<TapeProgram> programs;
    std::string problem;
    if (kind == 3) {
        Sound sound;
        if (!ReadWavFile(page->image.data(), page->image.size(), &sound, &problem)) {
            page->text = "it is no recording this page reads: " + problem;
            return -1;
        }
        programs = ReadPrograms(sound);
    } else {
        TapeFileContents contents;
        const bool read = kind == 1 ? ReadP81Programs(page->image.data(), page->image.size(), &contents, &problem)
                                    : ReadTzxContents(page->image.data(), page->image.size(), &contents, &problem);
        if (!read) {
            page->text = problem;
            return -1;
        }
        programs = ProgramsOfTapeFile(contents);
    }
    programs.erase(std::remove_if(programs.begin(), programs.end(), LooksLikeNoise), programs.end());
    if (programs.empty()) {
        page->text = "no ZX81 program was found on it";
        return -1;
    }
    if (kind == 3 || programs.size() > 1)
        for (const TapeProgram& p : programs) page->open_report += ReadingReport(p) + "\n";
    if (programs.size() > 1)
        page->open_report += "The first of its " + std::to_string(programs.size()) + " programs is shown.\n";
    page->image = programs.front().image;
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* bf_open_report(Page* page) { return page->open_report.c_str(); }

// The current image as the bytes result; returns its size.
EMSCRIPTEN_KEEPALIVE int bf_current_image(Page* page) {
    page->output = page->image;
    return static_cast<int>(page->output.size());
}

// ---------------------------------------------------------- the ZX81

// The ROM from the page: a buffer of size bytes to fill, then bf_rom_check.
EMSCRIPTEN_KEEPALIVE std::uint8_t* bf_rom_buffer(Page* page, int size) {
    page->rom.assign(static_cast<std::size_t>(size), 0);
    return page->rom.data();
}

// 0 when the ROM given is the ZX81's, else -1 with the reason as the text
// result.
EMSCRIPTEN_KEEPALIVE int bf_rom_check(Page* page) {
    std::string problem;
    if (IsZX81Rom(page->rom, &problem)) return 0;
    page->text = problem;
    page->rom.clear();
    return -1;
}

// Switches on a ZX81 with ram_kb of RAM and loads the current image through
// its ROM's own LOAD, then types RUN unless the ROM started the program by
// itself.  An image whose system variables do not check is loaded all the
// same: the ROM's LOAD decides.  Returns 0 with the program running, or -1
// with why not as the text result.
EMSCRIPTEN_KEEPALIVE int bf_machine_run(Page* page, int ram_kb) {
    page->in_code = false;
    if (page->rom.empty()) {
        page->text = "no ROM";
        return -1;
    }
    std::string problem = page->session.PowerOn(page->rom, ram_kb), warning;
    page->session.SetBreakpoints(page->breaks);
    if (problem.empty()) problem = page->session.LoadImage(page->image, &warning);
    if (problem.empty()) page->session.Type(page->session.DefaultKeys(true), &problem);
    // RUN is typed before the page's first frame, as a user would have.
    for (int frame = 0; problem.empty() && frame < Session::kStartFrames && page->session.KeysLeft(); ++frame) {
        const SessionStop stop = page->session.Run(1, true);
        if (stop.kind == SessionStop::kKeysFailed) problem = "cannot type RUN: " + stop.why;
        if (page->session.Machine().Stopped()) break;
    }
    if (!problem.empty()) {
        page->text = problem;
        return -1;
    }
    return 0;
}

// Runs the machine for one 50th of a second.  Returns 1, 2 when it has
// stopped before a line (a breakpoint, a step), or 3 when it waits for a
// key in its editor (INPUT too); -1 without a machine.
EMSCRIPTEN_KEEPALIVE int bf_machine_frame(Page* page) {
    if (!page->session.On()) return -1;
    if (page->session.Machine().Stopped() || page->in_code) return 2;
    const SessionStop stop = page->session.Run(1, true);
    page->in_code = stop.kind == SessionStop::kCode;
    switch (stop.kind) {
    case SessionStop::kCode:
    case SessionStop::kBreakpoint:
    case SessionStop::kStep:
    case SessionStop::kPause:
    case SessionStop::kEntry: return 2;
    case SessionStop::kInput:
    case SessionStop::kEditor: return 3;
    default: return 1;
    }
}

// The program lines to stop before, as "110,170" (the running machine's
// too).
EMSCRIPTEN_KEEPALIVE void bf_machine_breaks(Page* page, const char* lines) {
    page->breaks.clear();
    for (const char* p = lines; *p;) {
        char* end = nullptr;
        const long line = std::strtol(p, &end, 10);
        if (end == p) break;
        if (line >= 0 && line <= 16383) page->breaks.insert(static_cast<int>(line));
        p = *end == ',' ? end + 1 : end;
    }
    if (page->session.On()) page->session.SetBreakpoints(page->breaks);
}

// On from a stop: to the next line or into the machine code a USR runs
// (step 1), over a GOSUB (2), out of the subroutine (3), one instruction
// of machine code (4), or on (step 0).
EMSCRIPTEN_KEEPALIVE void bf_machine_resume(Page* page, int step) {
    if (!page->session.On()) return;
    page->in_code = step == 4;
    if (step == 4) {
        page->session.StepInstruction();
        return;
    }
    page->session.Resume(step == 1   ? Session::Step::kIntoCode
                         : step == 2 ? Session::Step::kOver
                         : step == 3 ? Session::Step::kOut
                                     : Session::Step::kNone);
}

// What the program holds, as JSON: {"line": the line running (or -1),
// "vars": [{"name", "value"}], "gosub": [the line of each GOSUB, the latest
// first], "code": {"pc", "instruction", "registers"} where it stopped in
// machine code, else null}.
EMSCRIPTEN_KEEPALIVE const char* bf_machine_state(Page* page) {
    page->text =
        "{\"line\":" + std::to_string(page->session.On() ? page->session.Debugger().Current() : -1) + ",\"vars\":[";
    if (page->session.On()) {
        const std::vector<Variable> vars = page->session.Variables();
        for (std::size_t k = 0; k < vars.size(); ++k)
            page->text += std::string(k ? "," : "") + "{\"name\":" + Json(VariableName(vars[k])) +
                          ",\"value\":" + Json(VariableValue(vars[k], page->session.PrintedText())) + "}";
    }
    page->text += "],\"gosub\":[";
    if (page->session.On()) {
        const std::vector<int> lines = page->session.GosubStack();
        for (std::size_t k = 0; k < lines.size(); ++k) page->text += (k ? "," : "") + std::to_string(lines[k] - 1);
    }
    page->text += "],\"code\":";
    if (page->session.On() && page->in_code) {
        const std::uint16_t pc = page->session.Registers().pc;
        page->text += "{\"pc\":" + Json(Hex16(pc)) + ",\"instruction\":" + Json(page->session.InstructionAt(pc)) +
                      ",\"registers\":" + Json(page->session.RegistersText()) + "}";
    } else {
        page->text += "null";
    }
    page->text += "}";
    return page->text.c_str();
}

// The last picture the machine's video made (the bytes result: 320 by 240,
// one byte a pixel: 0 black, 255 white, 128 no picture); returns how many
// pictures it has made.
EMSCRIPTEN_KEEPALIVE double bf_machine_picture(Page* page) {
    if (!page->session.On()) return 0;
    page->output = page->session.Machine().Picture();
    return static_cast<double>(page->session.Machine().Pictures());
}

// The machine's display file as 24 rows of 32 codes (the bytes result).
EMSCRIPTEN_KEEPALIVE int bf_machine_display(Page* page) {
    if (!page->session.On()) return 0;
    CodeRows(page, ScreenCodes(page->session.Machine()));
    return 24;
}

// The report at the bottom of the machine's screen ("0/20"), or "".
EMSCRIPTEN_KEEPALIVE const char* bf_machine_report(Page* page) {
    page->text = page->session.On() ? page->session.Report() : "";
    return page->text.c_str();
}

// The machine's screen as basforge-run prints it (one row a line).
EMSCRIPTEN_KEEPALIVE const char* bf_machine_rows(Page* page) {
    page->text.clear();
    if (page->session.On())
        for (const std::string& row : page->session.Rows()) page->text += row + "\n";
    return page->text.c_str();
}

EMSCRIPTEN_KEEPALIVE void bf_machine_stop(Page* page) {
    page->session.PowerOff();
    page->in_code = false;
}

// Puts a key down (down 1) or lets it go (0): a character (one byte, as
// basforge text writes it: `"' is the quote, letters in either case) takes
// the key the ROM gives it, with SHIFT where needed; a longer word names a
// key ("NEWLINE", "RUBOUT", "LEFT", "SHIFT").  Returns 0, or -1 when no key
// gives it.
EMSCRIPTEN_KEEPALIVE int bf_machine_key(Page* page, const char* key, int down) {
    if (!page->session.On()) return -1;
    ZX81* machine = &page->session.Machine();
    int row = 0, bit = 0;
    bool shift = false;
    bool found = false;
    if (std::strlen(key) == 1) {
        const int code = ZXCodeOf(static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(key[0]))));
        found = code >= 0 && KeyOfCode(*machine, static_cast<std::uint8_t>(code), &row, &bit, &shift);
    } else {
        found = KeyOfName(*machine, key, &row, &bit, &shift);
    }
    if (!found) return -1;
    machine->SetKey(row, bit, down != 0);
    if (shift) machine->SetKey(0, 0, down != 0);
    return 0;
}

// ---------------------------------------------------------- the editor

// The converter's keywords made of letters, as JSON: {"statements": [...],
// "functions": [...]}, THEN, TO and STEP among the statements (REM apart:
// its text is no program).
EMSCRIPTEN_KEEPALIVE const char* bf_keywords(Page* page) {
    std::string statements, functions;
    for (int n = 0; n < kTokenPairs; ++n) {
        const int code = TokenCode(n);
        for (const char* spelling : {tokens[n].main, tokens[n].alt}) {
            if (!spelling[0] || std::strcmp(spelling, "rem") == 0) continue;
            bool letters = false;
            for (const char* c = spelling; *c; ++c) letters |= std::isalpha(static_cast<unsigned char>(*c)) != 0;
            if (!letters) continue;
            std::string& group = code >= tok::THEN ? statements : functions;
            group += (group.empty() ? "" : ",") + Json(spelling);
        }
    }
    page->text = "{\"statements\":[" + statements + "],\"functions\":[" + functions + "]}";
    return page->text.c_str();
}

// The ZX81's characters 0x00 to 0x3F as the page draws them without the
// ROM: each one's Unicode character, else its ASCII one, else "?"; from
// the converter's character table.
EMSCRIPTEN_KEEPALIVE const char* bf_characters(Page* page) {
    std::string shown[64];
    for (std::string& s : shown) s = "?";
    for (const ZXChar& c : characters)
        if (c.code < 64) shown[c.code] = c.utf8[0] ? c.utf8 : c.plain[0] ? c.plain : "?";
    page->text = "[";
    for (int code = 0; code < 64; ++code) page->text += (code ? "," : "") + Json(shown[code]);
    page->text += "]";
    return page->text.c_str();
}

// How basforge text writes a ZX81 character code: as a string holds it
// (an escape for a block graphic, % before an inverse character), or with
// utf8 as its Unicode character where it has one.
// The keyboard's legends, as JSON {"Q": {"keyword": "PLOT", "shifted":
// "\"\"", "function": "SIN"}, ...}: what each key gives in K mode, with
// SHIFT and after FUNCTION, as its keys are printed.
EMSCRIPTEN_KEEPALIVE const char* bf_keyboard(Page* page) {
    auto legend = [](std::uint8_t code) -> std::string {
        switch (code) {
        case kNoKeyCode: return "";
        case 0x70: return "\u2191";
        case 0x71: return "\u2193";
        case 0x72: return "\u2190";
        case 0x73: return "\u2192";
        case 0x74: return "GRAPHICS";
        case 0x75: return "EDIT";
        case 0x77: return "RUBOUT";
        case 0x79: return "FUNCTION";
        default: break;
        }
        const char* glyph = code < 0x40 ? Utf8Glyph(code) : nullptr;  // the pound sign as itself
        std::string t = glyph ? glyph : code >= 0x40 ? TokenSpelling(code) : std::string(DisplayCharText(code));
        while (!t.empty() && t.front() == ' ') t.erase(0, 1);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    page->text = "{";
    for (const KeyLegend& key : kKeyLegends) {
        const bool letter = key.plain >= 0x26 && key.plain <= 0x3F;
        if (page->text.size() > 1) page->text += ",";
        page->text += Json(key.name) +
                      ":{\"keyword\":" + Json(letter ? legend(static_cast<std::uint8_t>(key.plain + 0xC0)) : "") +
                      ",\"shifted\":" + Json(legend(key.shifted)) + ",\"function\":" + Json(legend(key.function)) + "}";
    }
    page->text += "}";
    return page->text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* bf_spelling(Page* page, int code, int utf8) {
    const char* glyph = utf8 ? Utf8Glyph(static_cast<std::uint8_t>(code)) : nullptr;
    page->text = glyph ? std::string(glyph) : std::string(DisplayCharText(static_cast<std::uint8_t>(code)));
    return page->text.c_str();
}

}  // extern "C"
