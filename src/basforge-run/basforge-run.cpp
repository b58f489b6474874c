// basforge-run: loads a program into a ZX81 of our own, running the user's
// ROM, types keys on it and shows the screen its ROM left, for a program's
// tests in CI as much as for a look at it.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef BASFORGE_PNG
#include <png.h>
#endif

#include "basforge.h"
#include "cli.h"
#include "image_check.h"
#include "listing.h"
#include "session.h"
#include "tape.h"
#include "tape_reader.h"
#include "variables.h"

namespace {

using namespace basforge;

const char kTool[] = "basforge-run";

// Exit statuses: how the run ended.
enum Status {
    kReportOk = 0,     // report 0 or 9 (STOP)
    kReportError = 1,  // another report, or the screen is not the one --expect gave
    kOutOfFrames = 2,  // still running, or waiting in INPUT or PAUSE
    kHung = 3,         // the processor stopped for good (HALT with interrupts off)
    kCannotRun = 4,    // bad options, no ROM, an image that cannot be loaded
    kBreakpoint = 5,   // stopped at a breakpoint (--break)
};

struct RunSettings {
    const char* image = nullptr;  // nullptr: no image (--no-load)
    const char* rom = nullptr;
    std::string keys;
    bool keys_given = false;
    int frames = 3000;
    int ram = 16;
    bool utf8 = false, report = false;
    const char* expect = nullptr;
    const char* dump = nullptr;
    const char* png = nullptr;
    const char* expect_png = nullptr;
    bool trace = false, vars = false, profile = false;
    std::vector<int> breaks;
    std::set<std::uint16_t> code_breaks;  // --break-at: instruction breakpoints
    int trace_from = -1, trace_to = -1;   // --trace-code: the addresses traced
};

void ShowRunUsage(std::FILE* to) {
    std::fputs(
        "usage: basforge-run [-h] [--rom FILE] [--ram K] [--keys TEXT]... [--keys-file FILE] [--frames N]\n"
        "                    [-u] [--report] [--expect FILE] [--dump FILE] [--png FILE] [--expect-png FILE]\n"
        "                    [--trace] [--trace-code FROM-TO] [--break LINE]... [--break-at ADDRESS]...\n"
        "                    [--vars] [--profile]\n"
        "                    (image.p | image.p81 | image.tzx | tape.wav | --no-load)\n\n"
        "        --rom        the ZX81 ROM (default: $BASFORGE_ROM, ~/.local/share/basforge/zx81.rom,\n"
        "                     /usr/local/share/basforge/zx81.rom, /usr/share/basforge/zx81.rom).\n"
        "        --ram        the RAM in K: 1, 2, 4, 8 or 16 (default 16).\n"
        "        --keys       keys to type after LOAD, as basforge text; \\n or a line end is NEWLINE\n"
        "                     (default: RUN, or nothing for a program that runs by itself).\n"
        "        --keys-file  the keys from a file.\n"
        "        --frames     the most 50ths of a second the ZX81 may run (default 3000).\n"
        "        -u           the screen in UTF-8, block graphics as themselves.\n"
        "        --report     print only the report (0/20, C/10).\n"
        "        --expect     compare the screen with FILE; show the difference and exit 1 if it differs.\n"
        "        --dump       write what the ZX81's SAVE writes to FILE (a .P image).\n"
        "        --png        draw the picture the ZX81 shows on a TV to FILE, a PNG picture.\n"
        "        --expect-png compare that picture with FILE's; show where it differs and exit 1 if it does.\n"
        "        --trace      each line of the program as the ZX81 starts it, and its frame (on standard error).\n"
        "        --break      stop before the ZX81 runs that line (several may be given).\n"
        "        --break-at   stop before the instruction at that address runs (16514 or 0x4082; several).\n"
        "        --trace-code each instruction run at FROM-TO (or ram: the program's own, 16384-32767), with\n"
        "                     the registers before it (on standard error).\n"
        "        --vars       the variables as the ZX81 holds them, and the GOSUB stack, after the run.\n"
        "        --profile    the time each line took and how often it ran, the slowest first.\n"
        "        --no-load    start a fresh ZX81 without loading.\n"
        "        -h           show this help information.\n"
        "Status: 0 report 0 or 9, 1 another report (or the screen differs), 2 out of frames,\n"
        "3 the machine hung or crashed, 4 it could not run, 5 stopped at a breakpoint.\n",
        to);
}

// Why the run could not be made, as its failure: "basforge-run: WHY".
Failure CannotRun(const std::string& why) { return Failed("%s: %s", kTool, why.c_str()); }

// The whole of a file, which may hold at most most bytes, into *data; a
// longer one (a device such as /dev/zero, a file of another kind) is
// refused, saying what the file was to be.
std::optional<Failure> ReadWhole(const char* name, std::vector<std::uint8_t>* data, std::size_t most,
                                 const char* what) {
    std::FILE* in = basforge::OpenFile(name, "rb");
    bool too_big = false;
    const bool ok = in && basforge::ReadBounded(in, most, data, &too_big);
    if (in) std::fclose(in);
    if (too_big)
        return CannotRun(std::string(name) + ": more than " + std::to_string(most) + " bytes, too many for " + what);
    if (!ok) return CannotRun(std::string(name) + ": cannot read");
    return std::nullopt;
}

// The most each input may hold: a keys or screen file is text, a recording
// of a ZX81 tape lasts minutes.
constexpr std::size_t kMostTextFile = 16u << 20, kMostRecording = 1u << 30;

// The settings of the command line into *s (options anywhere around the
// image), or the failure; *help when -h asked for the usage.
std::optional<Failure> ParseRunOptions(int argc, char* argv[], RunSettings* s, bool* help) {
    bool no_load = false;
    CommandLine line(kTool, argc, argv,
                     {{"-h"},
                      {"--rom", true},
                      {"--ram", true},
                      {"--keys", true},
                      {"--keys-file", true},
                      {"--frames", true},
                      {"-u"},
                      {"--report"},
                      {"--expect", true},
                      {"--dump", true},
                      {"--png", true},
                      {"--expect-png", true},
                      {"--trace"},
                      {"--break", true},
                      {"--break-at", true},
                      {"--trace-code", true},
                      {"--vars"},
                      {"--profile"},
                      {"--no-load"}},
                     Operands::kAnywhere);
    while (line.Next()) {
        const std::string& o = line.Option();
        *help |= o == "-h";
        if (o == "--rom") s->rom = line.Value();
        if (o == "--ram" && !line.Number(1, 16, &s->ram)) break;
        if (o == "--frames" && !line.Number(1, 100000000, &s->frames)) break;
        if (o == "--break" && !line.Number(0, 16383, &s->breaks.emplace_back())) break;
        if (o == "--break-at") {
            long address = 0;
            if (!ReadNumber(line.Value(), 0, 65535, &address, true))
                return CannotRun(std::string("--break-at takes an address from 0 to 65535 (16514 or 0x4082), not `") +
                                 line.Value() + "'");
            s->code_breaks.insert(static_cast<std::uint16_t>(address));
        }
        if (o == "--trace-code") {
            // FROM-TO, or ram: the program's own code (RAM below the display file's 32K mirror)
            const std::string range = line.Value();
            const std::size_t dash = range.find('-');
            long from = ZX81::kCodeStart, to = ZX81::kCodeEnd;
            if (range != "ram" &&
                (dash == std::string::npos || !ReadNumber(range.substr(0, dash).c_str(), 0, 65535, &from, true) ||
                 !ReadNumber(range.substr(dash + 1).c_str(), from, 65535, &to, true)))
                return CannotRun("--trace-code takes FROM-TO (16514-16600, 0x4082-0x40FF) or ram, not `" + range + "'");
            s->trace_from = static_cast<int>(from);
            s->trace_to = static_cast<int>(to);
        }
        if (o == "--keys") s->keys += line.Value();
        if (o == "--keys-file") {
            std::vector<std::uint8_t> text;
            if (auto refused = ReadWhole(line.Value(), &text, kMostTextFile, "a keys file")) return refused;
            // A line end written CR LF is a NEWLINE, not $ and a NEWLINE.
            for (std::size_t k = 0; k < text.size(); ++k)
                if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n'))
                    s->keys += static_cast<char>(text[k]);
        }
        s->keys_given |= o == "--keys" || o == "--keys-file";
        if (o == "--expect") s->expect = line.Value();
        if (o == "--dump") s->dump = line.Value();
        if (o == "--png") s->png = line.Value();
        if (o == "--expect-png") s->expect_png = line.Value();
#ifndef BASFORGE_PNG
        if (o == "--png" || o == "--expect-png")
            return CannotRun(o + ": this build draws no pictures (it was made without libpng)");
#endif
        s->utf8 |= o == "-u";
        s->report |= o == "--report";
        s->trace |= o == "--trace";
        s->vars |= o == "--vars";
        s->profile |= o == "--profile";
        no_load |= o == "--no-load";
    }
    if (line.Failure()) return line.Failure();
    if (*help) return std::nullopt;
    if (line.Files().size() > 1) {
        ShowRunUsage(stderr);
        return Failure{};
    }
    if (!line.Files().empty()) s->image = line.Files()[0];
    if (!s->image && !no_load) return CannotRun("no image given (--no-load for a fresh ZX81, -h for help)");
    if (s->image && no_load) return CannotRun("an image and --no-load contradict each other");
    // The keys' "\n" is NEWLINE, as a line end is.
    for (std::size_t at; (at = s->keys.find("\\n")) != std::string::npos;) s->keys.replace(at, 2, "\n");
    return std::nullopt;
}

// A file name's last four characters in lower case (".wav", ".tzx"): the
// kind of file, in any case.
std::string Extension(const char* name) {
    const std::size_t length = std::strlen(name);
    std::string extension = length > 4 ? std::string(name + length - 4) : "";
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The program an image file holds: a .P image as it is, or the first
// program of a .p81 or .tzx tape, with its name; a .tzx whose first
// program is a direct recording (block 0x15) gives its signal instead, in
// *recording, to be played to the ROM's tape decoder.
std::optional<Failure> ImageData(const char* name, Bytes* data, Bytes* tape_name, Sound* recording) {
    const std::string file = name, extension = Extension(name);
    std::string problem;
    if (extension == ".tzx") {
        // (a direct recording holds a sample a bit: far more than an image)
        std::vector<std::uint8_t> tzx;
        if (auto refused = ReadWhole(name, &tzx, kMostRecording, "a tape file")) return refused;
        TapeFileContents contents;
        if (!ReadTzxContents(tzx.data(), tzx.size(), &contents, &problem))
            return CannotRun(file + ": a .tzx file that holds no program: " + problem);
        const bool recorded = !contents.recordings.empty() &&
                              (contents.programs.empty() || contents.recordings[0].place < contents.programs[0].place);
        if (recorded) {
            *recording = std::move(contents.recordings[0].sound);
            return std::nullopt;
        }
        *tape_name = contents.programs[0].name;
        *data = contents.programs[0].data;
        return std::nullopt;
    }
    Bytes bytes;
    if (auto refused = ReadImageFile(kTool, name, &bytes)) return refused;
    if (extension == ".p81" && !ReadP81File(bytes.data(), bytes.size(), tape_name, data, &problem))
        return CannotRun(file + ": a .p81 file that holds no program: " + problem);
    if (extension != ".p81") *data = std::move(bytes);
    return std::nullopt;
}

// The picture the video made, as a PNG: each pixel doubled, grey levels.
std::optional<Failure> PicturePng(const std::vector<std::uint8_t>& picture, std::vector<std::uint8_t>* png) {
    constexpr int kScale = 2, kWidth = ZX81::kPictureWidth * kScale, kHeight = ZX81::kPictureHeight * kScale;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
                picture[static_cast<std::size_t>(y / kScale) * ZX81::kPictureWidth +
                        static_cast<std::size_t>(x / kScale)];
#ifdef BASFORGE_PNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return CannotRun("cannot make the PNG");
    png->resize(size);
    if (!png_image_write_to_memory(&image, png->data(), &size, 0, pixels.data(), 0, nullptr))
        return CannotRun("cannot make the PNG");
    png->resize(size);
#else
    (void)png;  // refused with the options
#endif
    return std::nullopt;
}

// Compares the PNG made with the file's picture into *same; says where
// they differ.
std::optional<Failure> SamePicture(const std::vector<std::uint8_t>& png, const char* file, bool* same) {
    *same = false;
    std::vector<std::uint8_t> theirs;
    if (auto refused = ReadWhole(file, &theirs, kMostTextFile, "a picture")) return refused;
#ifdef BASFORGE_PNG
    // The pixels, where the picture is no bigger than most: a file's header
    // may claim any size, and only one the size of ours is worth reading.
    auto pixels = [](const std::vector<std::uint8_t>& bytes, png_image* image, std::uint64_t most, bool* is_png) {
        *image = png_image{};
        image->version = PNG_IMAGE_VERSION;
        std::vector<std::uint8_t> gray;
        *is_png = png_image_begin_read_from_memory(image, bytes.data(), bytes.size()) != 0;
        if (!*is_png) return gray;
        image->format = PNG_FORMAT_GRAY;
        if (std::uint64_t{image->width} * image->height > most) {
            png_image_free(image);
            return gray;
        }
        gray.resize(PNG_IMAGE_SIZE(*image));
        if (!png_image_finish_read(image, nullptr, gray.data(), 0, nullptr)) gray.clear();
        return gray;
    };
    png_image ours_image, their_image;
    bool ours_png, their_png;
    const std::vector<std::uint8_t> ours = pixels(png, &ours_image, UINT64_MAX, &ours_png);
    const std::vector<std::uint8_t> want = pixels(theirs, &their_image, ours.size(), &their_png);
    if (!their_png ||
        (want.empty() && ours_image.width == their_image.width && ours_image.height == their_image.height))
        return CannotRun(std::string(file) + ": not a PNG picture");
    if (ours_image.width != their_image.width || ours_image.height != their_image.height) {
        std::fprintf(stderr, "%s: the picture differs from %s: it is %ux%u, the file's %ux%u\n", kTool, file,
                     ours_image.width, ours_image.height, their_image.width, their_image.height);
        return std::nullopt;
    }
    std::size_t differ = 0, first = 0;
    for (std::size_t k = 0; k < ours.size(); ++k)
        if (ours[k] != want[k] && differ++ == 0) first = k;
    if (differ)
        std::fprintf(stderr, "%s: the picture differs from %s in %zu pixels, the first at x %zu, y %zu\n", kTool, file,
                     differ, first % ours_image.width, first / ours_image.width);
    *same = differ == 0;
#else
    (void)png;  // refused with the options
#endif
    return std::nullopt;
}

// A .wav recording as the ZX81's input circuit takes its signal (from
// whichever channel carries it, at any level), and its rate; the failure
// when it is no recording this reads.
std::optional<Failure> ReadRecording(const char* name, std::vector<std::uint8_t>* samples, int* rate) {
    std::vector<std::uint8_t> wav;
    if (auto refused = ReadWhole(name, &wav, kMostRecording, "a recording")) return refused;
    Sound sound;
    std::string problem;
    if (!ReadWavFile(wav.data(), wav.size(), &sound, &problem))
        return CannotRun(std::string(name) + ": not a recording this reads: " + problem);
    *samples = EarSignal(sound);
    *rate = sound.rate;
    return std::nullopt;
}

// An instruction about to run, and the registers before it, as a line.
std::string TracedInstruction(const Session& session, const Z80Registers& r) {
    const std::string text = session.InstructionAt(r.pc);
    char line[128];
    std::snprintf(line, sizeof line,
                  "%04X %-18s A=%02X F=%02X BC=%02X%02X DE=%02X%02X HL=%02X%02X IX=%04X IY=%04X SP=%04X\n", r.pc,
                  text.c_str(), r.a, r.f, r.b, r.c, r.d, r.e, r.h, r.l, r.ix, r.iy, r.sp);
    return line;
}

// Where machine code stopped: the instruction, the BASIC line under way,
// the registers and flags.
void PrintCodeStop(const Session& session, const SessionStop& stop) {
    const std::string text = session.InstructionAt(static_cast<std::uint16_t>(stop.address));
    std::printf("--- stopped at %s: %s (an instruction breakpoint, frame %llu",
                Hex16(static_cast<unsigned>(stop.address)).c_str(), text.c_str(),
                static_cast<unsigned long long>(session.ElapsedFrames()));
    if (stop.line >= 0) std::printf(", in line %d", stop.line);
    std::printf(")\n--- registers: %s\n", session.RegistersText().c_str());
}

// Every variable as the ZX81 holds it, and the GOSUB stack.
void PrintVariables(const Session& session) {
    bool whole = true;
    unsigned end = 0;
    const std::vector<Variable> found = session.Variables(&whole, &end);
    std::printf("--- variables\n");
    for (const Variable& v : found) {
        std::printf("%s = %s", VariableName(v).c_str(), VariableValue(v, session.PrintedText()).c_str());
        if (v.kind == Variable::kNumber || v.kind == Variable::kForLoop)
            std::printf(" (exactly %s; %s)", ExactNumber(v.numbers[0]).c_str(), NumberBytes(v.numbers[0]).c_str());
        std::printf("\n");
    }
    if (!whole) std::printf("--- the variables area holds bytes that are no variable from %s\n", Hex16(end).c_str());
    const std::vector<int> gosubs = session.GosubStack();
    std::printf("--- GOSUB stack:");
    for (const int line : gosubs) std::printf(" %d (from line %d)", line, line - 1);
    std::printf("%s\n", gosubs.empty() ? " empty" : "");
}

// The time of each line, the slowest first, with its text.
void PrintProfile(const Session& session) {
    const std::map<int, std::string> text = session.ProgramText();
    std::printf("--- profile: line, T-states (without the display), runs, the line\n");
    for (const BasicDebugger::LineTime& t : session.Debugger().Times()) {
        const auto found = text.find(t.line);
        std::printf("%5d %12llu %8llu  %s\n", t.line, static_cast<unsigned long long>(t.t_states),
                    static_cast<unsigned long long>(t.runs), found == text.end() ? "" : found->second.c_str());
    }
}

// Compares the rows with the file's (its lines starting with "--- " left
// out, so that a saved run's status line may stay) into *same; prints
// what differs.
std::optional<Failure> SameScreen(const std::vector<std::string>& rows, const char* file, bool* same) {
    std::vector<std::uint8_t> text;
    if (auto refused = ReadWhole(file, &text, kMostTextFile, "a screen")) return refused;
    std::vector<std::string> expected;
    std::string line;
    for (std::uint8_t c : text) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF line ends
        if (line.rfind("--- ", 0) != 0) expected.push_back(line);
        line.clear();
    }
    if (!line.empty() && line.rfind("--- ", 0) != 0) expected.push_back(line);
    expected.resize(rows.size());
    *same = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r] == expected[r]) continue;
        if (*same) std::fprintf(stderr, "%s: the screen differs from %s:\n", kTool, file);
        *same = false;
        std::fprintf(stderr, "row %2zu: expected |%s|\n        got      |%s|\n", r + 1, expected[r].c_str(),
                     rows[r].c_str());
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Every failure ends the run as one that could not run (RunCommand's
// status).
Outcome Main(int argc, char* argv[]) {
    // Settings, the ROM and the machine, switched on until its editor waits.
    RunSettings s;
    bool help = false;
    if (auto refused = ParseRunOptions(argc, argv, &s, &help)) return *refused;
    if (help) {
        ShowRunUsage(stdout);
        return StatusAfterOutput(kTool, 0) ? kCannotRun : 0;
    }
    std::vector<std::uint8_t> rom;
    std::string place;
    if (const std::string problem = ReadRom(s.rom, &rom, &place); !problem.empty()) return CannotRun(problem);
    if (rom.empty())
        return CannotRun(std::string("no ZX81 ROM found: put your zx81.rom (8 KB) in ") + kPersonalRomPlace +
                         ", or give --rom FILE");
    Session session;
    if (const std::string problem = session.PowerOn(rom, s.ram); !problem.empty())
        return CannotRun(place + ": " + problem);
    if (s.trace)
        session.Trace([](int line, std::uint64_t frame) {
            std::fprintf(stderr, "line %d (frame %llu)\n", line, static_cast<unsigned long long>(frame));
        });
    if (s.profile) session.Profile();
    session.SetBreakpoints(std::set<int>(s.breaks.begin(), s.breaks.end()));
    session.SetInstructionBreakpoints(s.code_breaks);
    // Each instruction traced, written a block at a time (it may be many).
    std::string code_trace;
    if (s.trace_from >= 0)
        session.TraceCode(static_cast<std::uint16_t>(s.trace_from), static_cast<std::uint16_t>(s.trace_to),
                          [&code_trace, &session](const Z80Registers& r) {
                              code_trace += TracedInstruction(session, r);
                              if (code_trace.size() > (1u << 16)) {
                                  std::fwrite(code_trace.data(), 1, code_trace.size(), stderr);
                                  code_trace.clear();
                              }
                          });

    // The image, through the ROM's own LOAD: a recording plays to its tape
    // decoder, an image is fed to its byte reader.
    if (s.image) {
        std::string problem, warning;
        if (Extension(s.image) == ".wav") {
            std::vector<std::uint8_t> samples;
            int rate = 0;
            if (auto refused = ReadRecording(s.image, &samples, &rate)) return *refused;
            problem = session.LoadRecording(std::move(samples), rate);
        } else {
            Bytes data, name;
            Sound recording;
            if (auto refused = ImageData(s.image, &data, &name, &recording)) return *refused;
            if (recording.rate) {
                problem = session.LoadRecording(EarSignal(recording), recording.rate);
            } else {
                bool short_of_ram = false;
                problem = session.LoadImage(data, &warning, name, &short_of_ram);
                if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s: %s\n", kTool, s.image, warning.c_str());
                if (short_of_ram) problem += " (give more with --ram)";
            }
        }
        if (!problem.empty()) return CannotRun(std::string(s.image) + ": " + problem);
    }

    // A breakpoint on a line the loaded program lacks would never stop it:
    // said (the keys may still type the line in).
    if (s.image && !s.breaks.empty()) {
        const std::map<int, std::string> lines = session.ProgramText();
        for (const int line : s.breaks)
            if (!lines.empty() && !lines.count(line))
                std::fprintf(stderr, "%s: warning: --break %d: the program has no line %d, so it never stops there\n",
                             kTool, line, line);
    }

    // The keys, then the run to the next report (or out of frames).
    const std::string keys = s.keys_given ? s.keys : session.DefaultKeys(s.image != nullptr);
    std::string error;
    if (!session.Type(keys, &error)) return CannotRun(error);
    const SessionStop stop = session.Run(static_cast<std::uint64_t>(s.frames));
    std::fwrite(code_trace.data(), 1, code_trace.size(), stderr);
    if (stop.kind == SessionStop::kKeysFailed) return CannotRun(stop.why);
    const std::vector<std::string> rows = session.Rows(s.utf8);
    const std::string report = ScreenReport(rows);
    int status = kOutOfFrames;
    switch (stop.kind) {
    case SessionStop::kEditor:
        status = report.empty() || report[0] == '0' || report[0] == '9' ? kReportOk : kReportError;
        break;
    case SessionStop::kCode:
    case SessionStop::kBreakpoint:
    case SessionStop::kStep:
    case SessionStop::kPause:
    case SessionStop::kEntry: status = kBreakpoint; break;
    case SessionStop::kHung:
    case SessionStop::kCrash: status = kHung; break;
    default: break;
    }
    // Waiting in the editor with no report after a typed line: a line the
    // ROM refused (it keeps the line, marked, in the edit line).
    if (status == kReportOk && report.empty() && !keys.empty() && keys.back() == '\n' && session.EditLineHeld()) {
        std::string line;
        for (std::size_t r = rows.size() > 2 ? rows.size() - 2 : 0; r < rows.size(); ++r) line += rows[r];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return CannotRun("the ZX81 refused the typed line `" + line +
                         "' (its error marker, %S, is where the ROM stopped reading)");
    }
    // Why a run stopped short of a report is said.
    const bool waits_for_input = stop.kind == SessionStop::kInput;
    if (waits_for_input)
        std::fprintf(stderr, "%s: the program waits for INPUT (its answers go in --keys, each ended by \\n)\n", kTool);
    if (stop.kind == SessionStop::kRunning) {
        // Machine code of the program's that never returned says where it runs.
        const std::uint16_t pc = session.Machine().ProgramPc();
        const std::string where = ZX81::InProgramCode(pc) ? " (in machine code at " + Hex16(pc) + ")" : "";
        std::fprintf(stderr,
                     "%s: the frames ran out: the program still ran after %d frames%s (give more with --frames)\n",
                     kTool, s.frames, where.c_str());
    }

    // What the run leaves: the screen (or its report), where the program
    // stopped, its variables and its time, its memory.
    if (s.report) {
        if (!report.empty())
            std::printf("%s\n", report.c_str());
        else if (waits_for_input)
            std::printf("waiting for INPUT\n");
        else if (status == kOutOfFrames)
            std::printf("still running\n");
    } else {
        for (const std::string& row : rows) std::printf("%s\n", row.c_str());
    }
    const bool debugging = s.trace || s.vars || s.profile || !s.breaks.empty() || !s.code_breaks.empty();
    if (stop.kind == SessionStop::kCrash) {
        std::string before;
        for (const std::uint16_t a : stop.before) before += "    " + Hex16(a) + " " + session.InstructionAt(a) + "\n";
        std::printf(
            "--- crashed: the processor came to 0x0000, where the ZX81 starts again (frame %llu%s); the "
            "instructions that ran last:\n%s",
            static_cast<unsigned long long>(session.ElapsedFrames()),
            stop.line >= 0 ? (", in line " + std::to_string(stop.line)).c_str() : "", before.c_str());
    } else if (stop.kind == SessionStop::kCode) {
        PrintCodeStop(session, stop);
    } else if (status == kBreakpoint) {
        std::printf("--- stopped at line %d: a breakpoint (frame %llu)\n", stop.line,
                    static_cast<unsigned long long>(session.ElapsedFrames()));
    } else if (debugging && status == kReportError) {
        std::printf("--- stopped at line %s: report %c\n", report.substr(2).c_str(), report[0]);
    }
    if (s.vars) PrintVariables(session);
    if (s.profile) PrintProfile(session);
    // Every file the run writes is made, and the screen compared, before
    // any is written: a step that fails leaves them all as they were.
    // The picture first: a ZX81 waiting for a key shows a whole one begun
    // after the wait (in FAST mode once its display loop runs).
    std::vector<std::uint8_t> saved, png;
    if (s.png || s.expect_png) {
        if (auto refused = PicturePng(session.SettledPicture(), &png)) return *refused;
        bool same = true;
        if (s.expect_png)
            if (auto refused = SamePicture(png, s.expect_png, &same)) return *refused;
        if (!same) status = kReportError;
    }
    if (s.dump) {
        const std::string problem = session.Save(&saved);
        if (!problem.empty()) return CannotRun(std::string(s.dump) + ": " + problem);
    }
    bool same = true;
    if (s.expect)
        if (auto refused = SameScreen(rows, s.expect, &same)) return *refused;
    if (!same) status = kReportError;
    if (s.dump)
        if (auto failed = WriteToolOutput(kTool, s.dump, saved.data(), saved.size())) return *failed;
    if (s.png)
        if (auto failed = WriteToolOutput(kTool, s.png, png.data(), png.size())) return *failed;
    if (StatusAfterOutput(kTool, 0) != 0) return kCannotRun;
    return status;
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main, kCannotRun); }
