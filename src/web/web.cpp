// The web page's module: the commands' own stages and tools behind a few C
// functions for the page's JavaScript.  Results stay in this module's
// buffers until the next call; the page reads them through the accessors.
#include <dirent.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "basforge.h"
#include "check.h"
#include "image_check.h"
#include "listing.h"
#include "patch.h"
#include "tape.h"

namespace {

using namespace basforge;

std::string warnings;
void CollectWarning(const Failure& warning) { warnings += warning.Text(); }

std::vector<std::uint8_t> image;   // the last converted or opened image
std::vector<std::uint8_t> output;  // that image patched, or a tape of it
std::string text;                  // the last text result (messages, listing, JSON)

// Runs step with basforge's failures caught: true when it succeeded, else
// text holds the message.
template <typename Step>
bool Caught(Step step) {
    warnings.clear();
    try {
        const CatchFailures catching(CollectWarning);
        step();
        return true;
    } catch (const Stopped& stop) {
        text = stop.failure.Text();
        return false;
    }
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
bool ParseWords(std::vector<std::string> words, Settings* settings) {
    words.insert(words.begin(), "basforge");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    return Caught([&] { *settings = ParseOptions(static_cast<int>(argv.size()), argv.data()); });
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
bool PageOptions(int labels, int start, int step, int extended, int utf8, Settings* settings) {
    std::vector<std::string> words;
    if (labels) words = {"-l", "-s", std::to_string(start), "-i", std::to_string(step)};
    if (extended) words.push_back("-e");
    if (utf8) words.push_back("-u");
    return ParseWords(words, settings);
}

}  // namespace

extern "C" {

// The text result and the bytes result of the last call.
EMSCRIPTEN_KEEPALIVE const char* bf_text() { return text.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* bf_bytes() { return output.data(); }
EMSCRIPTEN_KEEPALIVE int bf_bytes_size() { return static_cast<int>(output.size()); }

// Converts the program as basforge with these options would: returns the
// image's size (the image is then the bytes result), or -1 with basforge's
// message as the text result.  Warnings: bf_warnings.
EMSCRIPTEN_KEEPALIVE int bf_convert(const char* program, int length, int labels, int start, int step, int extended,
                                    int utf8) {
    image.clear();
    output.clear();
    Settings settings;
    if (!PageOptions(labels, start, step, extended, utf8, &settings)) return -1;
    static std::uint8_t built[kMaxImageSize];
    int size = 0;
    if (!Caught([&] { size = ConvertText(settings, program, static_cast<std::size_t>(length), built); })) return -1;
    image.assign(built, built + size);
    output = image;
    text.clear();
    return size;
}

EMSCRIPTEN_KEEPALIVE const char* bf_warnings() { return warnings.c_str(); }

// basforge-check's report on the program as JSON: [{line, column, kind, message}].
EMSCRIPTEN_KEEPALIVE const char* bf_check(const char* program, int length, int labels, int start, int step,
                                          int extended, int utf8) {
    Settings settings;
    if (!PageOptions(labels, start, step, extended, utf8, &settings)) {
        if (!text.empty() && text.back() == '\n') text.pop_back();
        text = "[{\"line\":0,\"column\":0,\"kind\":\"error\",\"message\":" + Json(text) + "}]";
        return text.c_str();
    }
    text = "[";
    for (const Problem& p : CheckText(settings, program, static_cast<std::size_t>(length))) {
        if (text.size() > 1) text += ",";
        text += "{\"line\":" + std::to_string(p.line) + ",\"column\":" + std::to_string(p.column) +
                ",\"kind\":\"" + KindName(p.kind) + "\",\"message\":" + Json(p.message) + "}";
    }
    text += "]";
    return text.c_str();
}

// Takes an image from the page (an opened .P file) as the current image;
// returns its size.
EMSCRIPTEN_KEEPALIVE std::uint8_t* bf_image_buffer(int size) {
    image.assign(static_cast<std::size_t>(size), 0);
    return image.data();
}

// The current image as basforge-patch would leave it: collapsed display,
// auto-run from a line (-1: none).  Returns the size (the bytes result), or
// -1 with the message as the text result.
EMSCRIPTEN_KEEPALIVE int bf_patch(int autorun, int collapse) {
    output = image;
    const bool done = Caught([&] {
        CheckedLayout("basforge-patch", "program", output.data(), output.size(), false);
        PatchSettings settings;
        settings.autorun = autorun;
        settings.collapse = collapse != 0;
        PatchImage("basforge-patch", &output, settings);
    });
    if (!done) {
        output.clear();
        return -1;
    }
    return static_cast<int>(output.size());
}

// The patched image (the bytes result of bf_patch) as a tape file, as
// basforge-tape writes it: format 0 .wav, 1 .p81, 2 .tzx.  Returns its size
// (the bytes result), or -1 with the message as the text result.
EMSCRIPTEN_KEEPALIVE int bf_tape(int format, const char* name) {
    Bytes tape;
    const bool done = Caught([&] {
        const ImageLayout layout = CheckedLayout("basforge-tape", "program", output.data(), output.size(), false);
        static constexpr TapeFormat kFormats[] = {TapeFormat::kWav, TapeFormat::kP81, TapeFormat::kTzx};
        std::string warning;
        tape = MakeTape("basforge-tape", name, output.data(), layout, kFormats[format < 0 || format > 2 ? 0 : format],
                        &warning);
        warnings += warning;
    });
    if (!done) return -1;
    output = std::move(tape);
    return static_cast<int>(output.size());
}

// The current image listed as basforge-list lists it (extended: -e, utf8:
// -U): the listing is the text result, its warnings bf_warnings; returns
// basforge-list's exit status.
EMSCRIPTEN_KEEPALIVE int bf_list(const char* name, int extended, int utf8) {
    std::string listing, list_warnings;
    int status = 1;
    const bool done = Caught([&] {
        SetUtf8Source(utf8 != 0);
        status = ListImageAs("basforge-list", name, image.data(), image.size(), extended != 0, false, &listing,
                             &list_warnings);
    });
    SetUtf8Source(false);
    if (!done) {
        warnings = text;
        text.clear();
        return 1;
    }
    warnings = list_warnings;
    text = listing;
    return status;
}

// The current image's program as a ZX81 lists it on its 32-column screen,
// as JSON rows of cells: [["c", inverse], ...] per row, lines wrapped at 32.
EMSCRIPTEN_KEEPALIVE const char* bf_screen() {
    text = "[";
    ImageLayout layout;
    std::string problem;
    if (CheckLoadable(image.data(), image.size(), &layout, &problem)) {
        LineRecord line;
        bool first_row = true;
        for (std::size_t at = kSysVarsSize; NextLine(image.data(), layout, &at, &line);) {
            // The line number right-aligned in four columns, as LIST shows it.
            const std::size_t digits = std::to_string(line.number).size();
            const std::string shown = std::string(digits < 4 ? 4 - digits : 0, ' ') + PreviewLine(line);
            // Cells: one UTF-8 character each; reverse video marks inverse ones.
            std::vector<std::pair<std::string, bool>> cells;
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
            for (std::size_t from = 0; from < cells.size() || from == 0; from += 32) {
                text += first_row ? "[" : ",[";
                first_row = false;
                for (std::size_t k = from; k < cells.size() && k < from + 32; ++k)
                    text += (k > from ? ",[" : "[") + Json(cells[k].first) + (cells[k].second ? ",1]" : ",0]");
                text += "]";
            }
        }
    }
    text += "]";
    return text.c_str();
}

// The options an example's NAME.args file gives (none: basforge's
// defaults), as JSON members.
static std::string ExampleOptions(const std::string& args) {
    std::vector<std::string> words;
    for (std::size_t at = 0; (at = args.find_first_not_of(" \t\r\n", at)) != std::string::npos;) {
        const std::size_t end = args.find_first_of(" \t\r\n", at);
        words.push_back(args.substr(at, end - at));
        at = end;
    }
    Settings s;
    ParseWords(words, &s);
    return std::string(",\"labels\":") + (s.UseLabels ? "true" : "false") + ",\"start\":" +
           std::to_string(s.iStartLineNum) + ",\"step\":" + std::to_string(s.iLineInc) +
           ",\"extended\":" + (s.UseExtended ? "true" : "false") + ",\"utf8\":" + (s.UseUtf8 ? "true" : "false");
}

// The shipped examples (every /examples/NAME.bas, by name), as JSON:
// [{name, text, labels, start, step, extended, utf8}].
EMSCRIPTEN_KEEPALIVE const char* bf_examples() {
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
                    ExampleOptions(FileText("/examples/" + name + ".args")) + "}";
    }
    text = examples + "]";
    return text.c_str();
}

}  // extern "C"
