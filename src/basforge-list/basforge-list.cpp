// basforge-list: lists a .P image as basforge source text, proven to
// convert back to the same bytes, or as a preview for a UTF-8 terminal.
#include <cstdio>
#include <cstring>
#include <string>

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

ListSettings ParseListOptions(int argc, char* argv[]) {
    ListSettings settings;
    OptionScanner scan;
    int c;
    while ((c = scan.Next(argc, argv, "eho:uU")) != -1) {
        switch (c) {
        case 'h': ShowListUsage(stdout); std::exit(StatusAfterOutput("basforge-list", 0));
        case 'o': settings.output = scan.optarg; break;
        case 'u': settings.preview = true; break;
        case 'e': settings.extended = true; break;
        case 'U': settings.utf8 = true; break;
        default:
            if (scan.optopt == 'o') Fail("basforge-list: the `o' option takes a filename argument.\n");
            Fail("basforge-list: option `%c' not recognised.\n", scan.optopt);
        }
    }
    if (scan.optind < argc - 1) {
        RefuseLateOptions("basforge-list", argc, argv, scan.optind);
        ShowListUsage(stderr);
        FailQuietly();
    }
    if (scan.optind == argc - 1 && std::strcmp(argv[scan.optind], "-") != 0) settings.input = argv[scan.optind];
    return settings;
}

const char kTool[] = "basforge-list";
std::uint8_t image[kMaxImageSize + 1];

}  // namespace

namespace {

int Main(int argc, char* argv[]) {
    // Settings from the command line.
    const ListSettings settings = ParseListOptions(argc, argv);

    // The image, read whole; checked, listed and proven, with warnings for
    // what is not exact.
    RefuseOutputOverInput(kTool, settings.input, settings.output);
    const std::size_t size = ReadImageFile(kTool, settings.input, image);
    std::string listing, warnings;
    const int status = ListImageAs(kTool, settings.input, image, size, settings.extended, settings.preview, &listing,
                                   &warnings, settings.utf8 && !settings.preview);
    std::fputs(warnings.c_str(), stderr);

    // Only now is the output opened.
    WriteToolOutput(kTool, settings.output, reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size());
    return status;
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
