// basforge-patch: adjusts a .P image (auto-run, collapsed display, mode,
// trimmed length) or describes what it holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basforge.h"
#include "cli.h"
#include "image_check.h"
#include "patch.h"

namespace {

using namespace basforge;

const char kTool[] = "basforge-patch";

struct ToolSettings : PatchSettings {
    const char* input = nullptr;   // nullptr: standard input
    const char* output = nullptr;  // required unless info
    bool info = false;
};

void ShowPatchUsage(std::FILE* to) {
    std::fputs(
        "usage: basforge-patch [-h] [--autorun LINE] [--collapse] [--fast | --slow] [--trim] [--info]\n"
        "                      [-o output.p] input.p\n\n"
        "        --autorun LINE  after LOAD, run from the first line numbered LINE or above.\n"
        "        --collapse      collapse the display file, so that the program fits 1K or 2K.\n"
        "        --fast          be in FAST mode after LOAD.\n"
        "        --slow          be in SLOW mode after LOAD.\n"
        "        --trim          end the image at E_LINE, as a ZX81 saves it.\n"
        "        --info          print what the image holds instead of writing one.\n"
        "        -o              output file (`-' for standard output); required but with --info.\n"
        "        -h              show this help information.\n",
        to);
}

// A line number argument: digits only, 0 to 9999.
int LineArgument(const char* text) {
    int value = 0;
    if (!OptionNumber(text, 0, 9999, &value))
        Fail("%s: --autorun takes a line number from 0 to 9999, not `%s'\n", kTool, text);
    return value;
}

// Options in any order around the one input file.
ToolSettings ParsePatchOptions(int argc, char* argv[]) {
    ToolSettings s;
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Fail("%s: %s takes an argument\n", kTool, arg.c_str());
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            ShowPatchUsage(stdout);
            std::exit(StatusAfterOutput(kTool, 0));
        } else if (arg == "--autorun") {
            s.autorun = LineArgument(value());
        } else if (arg == "--collapse") {
            s.collapse = true;
        } else if (arg == "--fast") {
            s.fast = true;
        } else if (arg == "--slow") {
            s.slow = true;
        } else if (arg == "--trim") {
            s.trim = true;
        } else if (arg == "--info") {
            s.info = true;
        } else if (arg == "-o") {
            s.output = value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            Fail("%s: option `%s' not recognised (-h lists them)\n", kTool, arg.c_str());
        } else if (have_input) {
            ShowPatchUsage(stderr);
            FailQuietly();
        } else {
            have_input = true;
            if (arg != "-") s.input = argv[i];
        }
    }
    if (!have_input) Fail("%s: no input image given (-h for help)\n", kTool);
    if (s.fast && s.slow) Fail("%s: --fast and --slow contradict each other\n", kTool);
    if (!s.info && !s.output) Fail("%s: -o is required (-o - for standard output)\n", kTool);
    return s;
}

std::uint8_t buffer[kMaxImageSize + 1];

}  // namespace

namespace {

int Main(int argc, char* argv[]) {
    // Settings from the command line.
    const ToolSettings s = ParsePatchOptions(argc, argv);

    // The image, read whole and checked before anything in it is trusted.
    const std::size_t size = ReadImageFile(kTool, s.input, buffer);
    CheckedLayout(kTool, s.input, buffer, size);
    std::vector<std::uint8_t> image(buffer, buffer + size);

    // The changes; the result passes the same checks as any input.
    ImageLayout layout;
    if (const auto refused = PatchImage(&image, s, &layout)) Fail("%s: %s\n", kTool, refused->message.c_str());
    if (s.info) {
        std::fputs(DescribeImage(image.data(), image.size(), layout).c_str(), stdout);
        return StatusAfterOutput(kTool, 0);
    }

    // Only now is the output written; it may replace the input itself.
    WriteToolOutput(kTool, s.output, image.data(), image.size());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
