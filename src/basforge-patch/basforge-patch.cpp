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

}  // namespace

namespace {

Outcome Main(int argc, char* argv[]) {
    // Settings from the command line: options in any order around the one
    // input file.
    ToolSettings s;
    CommandLine line(
        kTool, argc, argv,
        {{"-h"}, {"--autorun", true}, {"--collapse"}, {"--fast"}, {"--slow"}, {"--trim"}, {"--info"}, {"-o", true}},
        Operands::kAnywhere);
    while (line.Next()) {
        if (line.Is("-h")) {
            ShowPatchUsage(stdout);
            return StatusAfterOutput(kTool, 0);
        }
        if (line.Is("--autorun") && !line.Number(0, 9999, &s.autorun)) break;
        if (line.Is("-o")) s.output = line.Value();
        s.collapse |= line.Is("--collapse");
        s.fast |= line.Is("--fast");
        s.slow |= line.Is("--slow");
        s.trim |= line.Is("--trim");
        s.info |= line.Is("--info");
    }
    if (line.Failure()) return *line.Failure();
    if (line.Files().size() > 1) {
        ShowPatchUsage(stderr);
        return Failure{};
    }
    if (line.Files().empty()) return Failed("%s: no input image given (-h for help)\n", kTool);
    if (std::strcmp(line.Files()[0], "-") != 0) s.input = line.Files()[0];
    if (s.fast && s.slow) return Failed("%s: --fast and --slow contradict each other\n", kTool);
    if (!s.info && !s.output) return Failed("%s: -o is required (-o - for standard output)\n", kTool);

    // The image, read whole and checked before anything in it is trusted.
    std::vector<std::uint8_t> image;
    if (auto refused = ReadImageFile(kTool, s.input, &image)) return *refused;
    ImageLayout layout;
    if (auto refused = CheckedLayout(kTool, s.input, image.data(), image.size(), &layout)) return *refused;

    // The changes; the result passes the same checks as any input.
    if (const auto refused = PatchImage(&image, s, &layout)) return Failed("%s: %s\n", kTool, refused->message.c_str());
    if (s.info) {
        std::fputs(DescribeImage(image.data(), image.size(), layout).c_str(), stdout);
        return StatusAfterOutput(kTool, 0);
    }

    // Only now is the output written; it may replace the input itself.
    return WriteToolOutput(kTool, s.output, image.data(), image.size());
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
