// basforge-tape: writes a .P image as a tape a ZX81 loads with LOAD "NAME":
// a .wav to play, or a .p81 or .tzx for emulators and tape players.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "basforge.h"
#include "cli.h"
#include "bytes.h"
#include "image_check.h"
#include "listing.h"
#include "tape.h"
#include "tape_reader.h"

namespace {

using namespace basforge;

const char kTool[] = "basforge-tape";

using Format = TapeFormat;

struct ToolSettings {
    std::vector<const char*> inputs;  // nullptr: standard input (one image alone)
    const char* output = nullptr;
    std::vector<std::string> names;  // each input's tape name: -n's, or from its file's name
    Format format = Format::kUnknown;
};

void ShowTapeUsage(std::FILE* to) {
    std::fputs(
        "usage: basforge-tape [-h] [-n NAME] [-f wav|p81|tzx] -o output input.p...\n"
        "       basforge-tape --read [-o output.p] [--unsure] [--replace] tape...\n\n"
        "        -h      show this help information.\n"
        "        -n      the name to LOAD it by (default: the input file's name); several\n"
        "                images go on one tape in turn, each named from its file.\n"
        "        -f      the tape format (default: from the output file's extension).\n"
        "        -o      output file (`-' for standard output, with -f).\n"
        "        --read  read every program on a tape (.wav, .p81, .tzx) into a .P file named\n"
        "                from its tape name (or -o for one), with a report of each; several\n"
        "                recordings of one tape are read together.\n"
        "        --unsure  with --read, write readings that look like noise too.\n"
        "        --replace with --read, replace a file of a tape's name (else a new name is chosen).\n",
        to);
}

// The part of a path after its folders and before its last dot.
std::string Stem(const char* path) {
    std::string name = path;
    if (const auto slash = name.find_last_of(kPathSeparators); slash != std::string::npos) name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// A name the ZX81 can LOAD made from a file's: letters in capitals, the
// characters it has kept, _ as a space, the others left out.
std::string LoadableName(const std::string& stem) {
    std::string name;
    for (const char c : stem) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '_')
            name += ' ';
        else if (static_cast<unsigned char>(c) < 0x80 && ZXCodeOf(static_cast<std::uint8_t>(upper)) >= 0 &&
                 upper != '~')
            name += upper;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    return name.substr(0, kMaxTapeName);
}

std::string Extension(const char* path) {
    const std::string name = path;
    const auto dot = name.rfind('.');
    const auto slash = name.find_last_of(kPathSeparators);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return name.substr(dot + 1);
}

// The settings for writing a tape into *s, or the failure.
std::optional<Failure> ParseTapeOptions(int argc, char* argv[], ToolSettings* s, bool* help) {
    std::string name;
    CommandLine line(kTool, argc, argv, {{"-h"}, {"-n", true}, {"-f", true}, {"-o", true}}, Operands::kLast);
    while (line.Next()) {
        if (line.Is("-h")) {
            *help = true;
            return std::nullopt;
        }
        if (line.Is("-n")) {
            name = line.Value();
            if (name.empty()) return Failed("%s: the tape name is empty\n", kTool);
        } else if (line.Is("-f")) {
            s->format = TapeFormatNamed(line.Value());
            if (s->format == Format::kUnknown)
                return Failed("%s: unknown format `%s': wav, p81 or tzx\n", kTool, line.Value());
        } else if (line.Is("-o")) {
            s->output = line.Value();
        }
    }
    if (line.Failure()) return line.Failure();
    if (line.Files().empty()) {
        ShowTapeUsage(stderr);
        return Failure{};
    }
    for (const char* file : line.Files()) s->inputs.push_back(std::strcmp(file, "-") != 0 ? file : nullptr);
    const bool several = s->inputs.size() > 1;
    if (several && std::find(s->inputs.begin(), s->inputs.end(), nullptr) != s->inputs.end())
        return Failed("%s: standard input is one image alone: give several as files\n", kTool);
    if (several && !name.empty())
        return Failed("%s: -n names one image: several are each named from their file\n", kTool);
    if (!s->output) return Failed("%s: -o is required\n", kTool);
    if (s->format == Format::kUnknown) {
        s->format = TapeFormatNamed(Extension(s->output));
        if (s->format == Format::kUnknown)
            return Failed("%s: cannot tell the tape format from `%s': name it .wav, .p81 or .tzx, or give -f\n", kTool,
                          s->output);
    }
    for (const char* input : s->inputs) {
        if (!name.empty()) {
            s->names.push_back(name);
            continue;
        }
        if (!input) return Failed("%s: an image from standard input needs a name: give -n\n", kTool);
        s->names.push_back(LoadableName(Stem(input)));
        if (s->names.back().empty())
            return Failed("%s: cannot make a tape name from `%s': give one with -n NAME\n", kTool, input);
    }
    return std::nullopt;
}

// ------------------------------------------------------------ reading tapes
// A recording of an hour at 384 kHz, 32 bits and two channels is 11 GB; a
// bound far past any tape a ZX81 program fills (16 KB takes two minutes).
constexpr std::size_t kMostTapeFile = std::size_t{1} << 30;

// A file name from a tape name's text: letters in lower case, spaces as
// _, the rest left out; never a name Windows keeps for a device (CON,
// NUL, COM1, ...), which would be written to the device, not a file.
std::string FileNameOf(const std::string& text) {
    std::string file;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ' || c == '-' || c == '.')
            file += '_';
    }
    if (file.empty()) return "program";
    static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
    const bool numbered_device = file.size() == 4 &&
                                 (file.compare(0, 3, "com") == 0 || file.compare(0, 3, "lpt") == 0) &&
                                 std::isdigit(static_cast<unsigned char>(file[3]));
    if (numbered_device || std::find(std::begin(kDevices), std::end(kDevices), file) != std::end(kDevices)) file += '_';
    return file;
}

// What a tape file holds: a recording's samples (in the file's bytes,
// read a stretch at a time), or a tape file's programs.
struct TapeContents {
    Bytes file;
    WavSamples wav;
    bool recording = false;
    std::vector<TapeProgram> programs;
};

std::optional<Failure> ContentsOf(const char* path, TapeContents* c) {
    std::FILE* in = OpenFile(path, "rb");
    if (!in) return Failed("%s: %s: cannot open\n", kTool, path);
    Bytes& file = c->file;
    bool too_big = false;
    const bool read = ReadBounded(in, kMostTapeFile, &file, &too_big);
    std::fclose(in);
    if (too_big) return Failed("%s: %s: more than 1 GiB, more than any tape of ZX81 programs\n", kTool, path);
    if (!read) return Failed("%s: %s: cannot read\n", kTool, path);
    std::string ext = Extension(path);
    for (char& letter : ext) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    std::string problem;
    if (ext == "p81" || ext == "81" || ext == "tzx") {
        TapeFileContents contents;
        const bool ok = ext == "tzx" ? ReadTzxContents(file.data(), file.size(), &contents, &problem)
                                     : ReadP81Programs(file.data(), file.size(), &contents, &problem);
        if (!ok) return Failed("%s: %s: %s\n", kTool, path, problem.c_str());
        c->programs = ProgramsOfTapeFile(contents);
        return std::nullopt;
    }
    c->recording = true;
    if (!OpenWav(file.data(), file.size(), &c->wav, &problem))
        return Failed("%s: %s: not a recording this reads (a .wav of PCM), nor a .p81 or .tzx: %s\n", kTool, path,
                      problem.c_str());
    return std::nullopt;
}

// Every program on one tape file, in order: a recording read, the data
// blocks of a .p81, .81 or .tzx taken as they are (all their bits sure).
std::optional<Failure> ProgramsOn(const char* path, std::vector<TapeProgram>* programs) {
    TapeContents c;
    if (auto refused = ContentsOf(path, &c)) return refused;
    *programs = c.recording ? ReadPrograms(c.wav, std::max(1u, std::thread::hardware_concurrency())) : c.programs;
    return std::nullopt;
}

// The exit statuses of --read.
constexpr int kAllSure = 0, kSomeUnsure = 2, kNoneFound = 3;

Outcome ReadTapes(int argc, char* argv[]) {
    // Settings: -o, --unsure, --replace, then the tape files.
    const char* output = nullptr;
    bool keep_noise = false, replace = false;
    CommandLine line(kTool, argc, argv, {{"-h"}, {"--read"}, {"--unsure"}, {"--replace"}, {"-o", true}},
                     Operands::kAnywhere);
    while (line.Next()) {
        if (line.Is("-h")) {
            ShowTapeUsage(stdout);
            return StatusAfterOutput(kTool, 0);
        }
        if (line.Is("-o")) output = line.Value();
        keep_noise |= line.Is("--unsure");
        replace |= line.Is("--replace");
    }
    if (line.Failure()) return *line.Failure();
    const std::vector<const char*>& tapes = line.Files();
    if (tapes.empty()) return Failed("%s: --read needs a tape to read: a .wav recording, a .p81 or a .tzx\n", kTool);
    const bool to_stdout = output && std::strcmp(output, "-") == 0;
    for (const char* tape : tapes)
        if (output && !to_stdout && SameFile(output, tape))
            return Failed("%s: %s: it is a tape being read; give -o another file\n", kTool, output);
    // The report goes where no image does.
    std::FILE* report = to_stdout ? stderr : stdout;

    // Every tape read; several are recordings of one tape, their programs
    // aligned and merged.
    std::vector<std::vector<TapeProgram>> read;
    for (const char* tape : tapes) {
        read.emplace_back();
        if (auto refused = ProgramsOn(tape, &read.back())) return *refused;
    }
    const std::vector<TapeProgram> all = read.size() == 1 ? read.front() : MergeTapes(read);
    const std::string source = tapes.size() == 1 ? tapes.front() : std::string(tapes.front()) + " and the others";

    // What is noise is said, and not written unless asked.
    std::vector<TapeProgram> programs;
    for (const TapeProgram& p : all) {
        if (!keep_noise && LooksLikeNoise(p))
            std::fprintf(report, "%s: noise at %s, no program found there (--unsure writes it)\n", source.c_str(),
                         PlaceOfReading(p).c_str());
        else
            programs.push_back(p);
    }
    if (programs.empty()) {
        std::fprintf(stderr, "%s: %s: no ZX81 program found on it\n", kTool, source.c_str());
        return StatusAfterOutput(kTool, kNoneFound);
    }
    if (output && programs.size() > 1) {
        std::string names;
        for (const TapeProgram& p : programs) names += (names.empty() ? "\"" : ", \"") + TapeNameText(p.name) + "\"";
        return Failed("%s: %s holds %s programs (%s): leave out -o to write each under its tape name\n", kTool,
                      source.c_str(), std::to_string(programs.size()).c_str(), names.c_str());
    }

    // Each program written whole, under its tape name: a second of one
    // name, or a name a file already has, numbered (unless --replace).
    bool all_sure = true;
    std::vector<std::string> used;
    for (const TapeProgram& p : programs) {
        const std::string stem = FileNameOf(TapeNameText(p.name));
        std::string name = output ? output : stem + ".p", note;
        for (int n = 2; !output && (std::find(used.begin(), used.end(), name) != used.end() ||
                                    (!replace && FileExists(name.c_str())));
             ++n) {
            if (note.empty() && std::find(used.begin(), used.end(), name) == used.end())
                note = " (" + name + " was there already)";
            name = stem + "-" + std::to_string(n) + ".p";
        }
        used.push_back(name);
        if (auto failed = WriteToolOutput(kTool, name.c_str(), p.image.data(), p.image.size())) return *failed;
        std::fprintf(report, "%s: %s -> %s%s\n", source.c_str(), ReadingReport(p).c_str(),
                     to_stdout ? "standard output" : name.c_str(), note.c_str());
        all_sure &= ReadSurely(p);
    }
    return StatusAfterOutput(kTool, all_sure ? kAllSure : kSomeUnsure);
}

}  // namespace

namespace {

Outcome Main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--read") == 0) return ReadTapes(argc, argv);
    // Settings from the command line.
    ToolSettings s;
    bool help = false;
    if (auto refused = ParseTapeOptions(argc, argv, &s, &help)) return *refused;
    if (help) {
        ShowTapeUsage(stdout);
        return StatusAfterOutput(kTool, 0);
    }
    // The names first: a bad one is said before an image is read.
    std::string problem;
    for (const std::string& name : s.names)
        if (Bytes codes; !TapeName(name, &codes, &problem)) return Failed("%s: %s\n", kTool, problem.c_str());

    // Each image, read whole and checked before anything in it is trusted,
    // and its tape; several one after another on one tape.
    std::vector<Bytes> tapes;
    for (std::size_t k = 0; k < s.inputs.size(); ++k) {
        if (auto refused = RefuseOutputOverInput(kTool, s.inputs[k], s.output)) return *refused;
        Bytes image;
        if (auto refused = ReadImageFile(kTool, s.inputs[k], &image)) return *refused;
        ImageLayout layout;
        if (auto refused = CheckedLayout(kTool, s.inputs[k], image.data(), image.size(), &layout)) return *refused;
        std::string warning;
        tapes.emplace_back();
        if (const auto refused = MakeTape(s.names[k], image.data(), layout, s.format, &tapes.back(), &warning))
            return Failed("%s: %s\n", kTool, refused->message.c_str());
        if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", kTool, warning.c_str());
    }

    // The tape, written whole or not at all.
    const Bytes tape = JoinedTapes(s.format, tapes);
    return WriteToolOutput(kTool, s.output, tape.data(), tape.size());
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
