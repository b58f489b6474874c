// basforge-list: lists a .P image as basforge source text, proven to
// convert back to the same bytes, or as a preview for a UTF-8 terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basforge.h"
#include "cli.h"
#include "image_check.h"
#include "listing.h"

namespace {

using namespace basforge;

struct ListSettings {
    const char* input = nullptr;  // nullptr: standard input
    const char* output = "-";
    bool preview = false;
    bool extended = false;
    bool utf8 = false;
};

void ShowListUsage(std::FILE* to) {
    std::fputs(
        "usage: basforge-list [-h] [-e] [-u | -U] [-o output-file] [input-file]\n\n"
        "        -h      show this help information.\n"
        "        -e      the extended text form: the whole image, byte for byte.\n"
        "        -u      preview for a UTF-8 terminal instead of source text.\n"
        "        -U      source text in UTF-8, for basforge -u: graphics and pound sign as themselves.\n"
        "        -o      specify output file (default: standard output).\n",
        to);
}

const char kTool[] = "basforge-list";

}  // namespace

namespace {

Outcome Main(int argc, char* argv[]) {
    // Settings from the command line.
    ListSettings settings;
    CommandLine line(kTool, argc, argv, {{"-h"}, {"-e"}, {"-o", true}, {"-u"}, {"-U"}}, Operands::kLast);
    while (line.Next()) {
        if (line.Is("-h")) {
            ShowListUsage(stdout);
            return StatusAfterOutput(kTool, 0);
        }
        if (line.Is("-o")) settings.output = line.Value();
        settings.preview |= line.Is("-u");
        settings.extended |= line.Is("-e");
        settings.utf8 |= line.Is("-U");
    }
    if (line.Failure()) return *line.Failure();
    if (line.Files().size() > 1) {
        ShowListUsage(stderr);
        return Failure{};
    }
    if (!line.Files().empty() && std::strcmp(line.Files()[0], "-") != 0) settings.input = line.Files()[0];

    // The image, read whole; checked, listed and proven, with warnings for
    // what is not exact.
    if (auto refused = RefuseOutputOverInput(kTool, settings.input, settings.output)) return *refused;
    std::vector<std::uint8_t> image;
    if (auto refused = ReadImageFile(kTool, settings.input, &image)) return *refused;
    std::string listing, warnings;
    int status = 0;
    const auto refused =
        ListImageAs(kTool, settings.input, image.data(), image.size(), settings.extended, settings.preview, &listing,
                    &warnings, &status, settings.utf8 && !settings.preview);
    std::fputs(warnings.c_str(), stderr);
    if (refused) return *refused;

    // Only now is the output opened.
    if (auto failed = WriteToolOutput(kTool, settings.output, reinterpret_cast<const std::uint8_t*>(listing.data()),
                                      listing.size()))
        return *failed;
    return status;
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
