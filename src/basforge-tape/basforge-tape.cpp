// basforge-tape: writes a .P image as a tape a ZX81 loads with LOAD "NAME":
// a .wav to play, or a .p81 or .tzx for emulators and tape players.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basforge.h"
#include "cli.h"
#include "image_check.h"
#include "tape.h"

namespace {

using namespace basforge;

const char kTool[] = "basforge-tape";

using Format = TapeFormat;

struct ToolSettings {
    const char* input = nullptr;  // nullptr: standard input
    const char* output = nullptr;
    std::string name;             // empty: from the input file's name
    Format format = Format::kUnknown;
};

void ShowTapeUsage(std::FILE* to) {
    std::fputs("usage: basforge-tape [-h] [-n NAME] [-f wav|p81|tzx] -o output input.p\n\n"
               "        -h      show this help information.\n"
               "        -n      the name to LOAD it by (default: the input file's name).\n"
               "        -f      the tape format (default: from the output file's extension).\n"
               "        -o      output file (`-' for standard output, with -f).\n",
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
        if (c == '_') name += ' ';
        else if (static_cast<unsigned char>(c) < 0x80 && ZXCodeOf(static_cast<std::uint8_t>(upper)) >= 0 && upper != '~') name += upper;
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

ToolSettings ParseTapeOptions(int argc, char* argv[]) {
    ToolSettings s;
    OptionScanner scan;
    int c;
    while ((c = scan.Next(argc, argv, "hn:f:o:")) != -1) {
        switch (c) {
        case 'h':
            ShowTapeUsage(stdout);
            std::exit(StatusAfterOutput(kTool, 0));
        case 'n':
            s.name = scan.optarg;
            if (s.name.empty()) Fail("%s: the tape name is empty\n", kTool);
            break;
        case 'f':
            s.format = TapeFormatNamed(scan.optarg);
            if (s.format == Format::kUnknown) Fail("%s: unknown format `%s': wav, p81 or tzx\n", kTool, scan.optarg);
            break;
        case 'o':
            s.output = scan.optarg;
            break;
        default:
            if (std::strchr("nfo", scan.optopt)) Fail("%s: the `%c' option takes an argument\n", kTool, scan.optopt);
            Fail("%s: option `%c' not recognised\n", kTool, scan.optopt);
        }
    }
    RefuseLateOptions(kTool, argc, argv, scan.optind);
    if (scan.optind != argc - 1) {
        ShowTapeUsage(stderr);
        FailQuietly();
    }
    if (std::strcmp(argv[scan.optind], "-") != 0) s.input = argv[scan.optind];
    if (!s.output) Fail("%s: -o is required\n", kTool);
    if (s.format == Format::kUnknown) {
        s.format = TapeFormatNamed(Extension(s.output));
        if (s.format == Format::kUnknown)
            Fail("%s: cannot tell the tape format from `%s': name it .wav, .p81 or .tzx, or give -f\n", kTool,
                 s.output);
    }
    if (s.name.empty()) {
        if (!s.input) Fail("%s: an image from standard input needs a name: give -n\n", kTool);
        s.name = LoadableName(Stem(s.input));
        if (s.name.empty())
            Fail("%s: cannot make a tape name from `%s': give one with -n NAME\n", kTool, s.input);
    }
    return s;
}

std::uint8_t buffer[kMaxImageSize + 1];

}  // namespace

namespace {

int Main(int argc, char* argv[]) {
    // Settings from the command line.
    const ToolSettings s = ParseTapeOptions(argc, argv);
    // The name first: a bad one is said before the image is read.
    std::string problem;
    if (Bytes name; !TapeName(s.name, &name, &problem)) Fail("%s: %s\n", kTool, problem.c_str());

    // The image, read whole and checked before anything in it is trusted.
    const std::size_t size = ReadImageFile(kTool, s.input, buffer);
    const ImageLayout layout = CheckedLayout(kTool, s.input, buffer, size);

    // The tape, written whole or not at all.
    std::string warning;
    Bytes tape;
    if (const auto refused = MakeTape(s.name, buffer, layout, s.format, &tape, &warning))
        Fail("%s: %s\n", kTool, refused->message.c_str());
    if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", kTool, warning.c_str());
    WriteToolOutput(kTool, s.output, tape.data(), tape.size());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
