// basforge-list: lists a .P image as basforge source text, proven to
// convert back to the same bytes, or as a preview for a UTF-8 terminal.
#include <cstdio>
#include <cstring>
#include <string>

#include "basforge.h"
#include "image_check.h"
#include "listing.h"

namespace {

using namespace basforge;

struct Settings {
    const char* input = nullptr;  // nullptr: standard input
    const char* output = "-";
    bool preview = false;
    bool extended = false;
    bool utf8 = false;
};

void ShowListUsage(std::FILE* to) {
    std::fputs("usage: basforge-list [-h] [-e] [-u | -U] [-o output-file] [input-file]\n\n"
               "        -h      show this help information.\n"
               "        -e      the extended text form: the whole image, byte for byte.\n"
               "        -u      preview for a UTF-8 terminal instead of source text.\n"
               "        -U      source text in UTF-8, for basforge -u: graphics and pound sign as themselves.\n"
               "        -o      specify output file (default: standard output).\n",
               to);
}

Settings ParseListOptions(int argc, char* argv[]) {
    Settings settings;
    int c;
    while ((c = basforge::getopt(argc, argv, "eho:uU")) != -1) {
        switch (c) {
        case 'h':
            ShowListUsage(stdout);
            std::exit(0);
        case 'o':
            settings.output = optarg;
            break;
        case 'u':
            settings.preview = true;
            break;
        case 'e':
            settings.extended = true;
            break;
        case 'U':
            settings.utf8 = true;
            break;
        default:
            if (optopt == 'o') Fail("basforge-list: the `o' option takes a filename argument.\n");
            Fail("basforge-list: option `%c' not recognised.\n", optopt);
        }
    }
    if (optind < argc - 1) {
        ShowListUsage(stderr);
        FailQuietly();
    }
    if (optind == argc - 1 && std::strcmp(argv[optind], "-") != 0) settings.input = argv[optind];
    return settings;
}

const char kTool[] = "basforge-list";
std::uint8_t image[kMaxReadImage + 1];

std::string Address(std::size_t offset) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(offset + 0x4009));
    return text;
}

// What the text cannot carry, said up front as comments.
std::string Notes(const ImageLayout& layout) {
    std::string notes;
    if (layout.autorun_line >= 0)
        notes += "# the image runs line " + std::to_string(layout.autorun_line) + " after LOAD (not kept in this text)\n";
    if (layout.vars_end - layout.display_end > 1)
        notes += "# the image holds " + std::to_string(layout.vars_end - layout.display_end - 1) +
                 " bytes of variables (not kept in this text)\n";
    if (layout.records_end < layout.program_end)
        notes += "# basforge-list: the program area is not line records from " + Address(layout.records_end) + ": " +
                 layout.records_problem + " (basforge-list -e keeps those bytes)\n";
    return notes;
}

// Lists every line; *approximate is set when one of them is not exact.
std::string List(const ImageLayout& layout, bool preview, bool* approximate) {
    std::string listing = preview ? "" : Notes(layout);
    listing.reserve(2 * layout.program_end);  // text is rarely longer than twice its bytes
    LineRecord line;
    int previous = 0;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &line);) {
        if (preview) {
            listing += PreviewLine(line) + "\n";
            continue;
        }
        const ListedLine listed = ListLine(line, previous);
        if (!listed.exact) {
            std::fprintf(stderr, "basforge-list: line %d: not exact: %s\n", line.number, listed.reason.c_str());
            *approximate = true;
        }
        listing += listed.comment;
        listing += listed.text;
        listing += '\n';
        previous = line.number;
    }
    return listing;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Settings from the command line.
    ResetRun();
    const Settings settings = ParseListOptions(argc, argv);
    SetUtf8Source(settings.utf8 && !settings.preview);

    // The image, read whole and checked before anything in it is trusted.
    const std::size_t size = ReadImageFile(kTool, settings.input, image);
    const ImageLayout layout = CheckedLayout(kTool, settings.input, image, size, true);
    // Beyond what a ZX81 needs to load it, plain text needs a display file
    // and variables it can find the end of.
    if (!settings.extended && (!layout.display_newline || !layout.vars_marker)) CheckedLayout(kTool, settings.input, image, size);

    // Every line, proven exact or marked as approximate; in the extended
    // form the whole image, proven as a whole.
    bool approximate = false;
    std::string listing;
    if (settings.extended) {
        std::string problem;
        bool proven = false;
        listing = ListImageExtended(image, size, layout, &proven, &problem);
        if (!proven) {
            std::fprintf(stderr, "basforge-list: the extended text does not give the image back: %s\n", problem.c_str());
            approximate = true;
        }
    } else {
        listing = List(layout, settings.preview, &approximate);
        if (layout.records_end < layout.program_end) {
            std::fprintf(stderr, "basforge-list: warning: the program area is not line records from %s: %s\n",
                         Address(layout.records_end).c_str(), layout.records_problem.c_str());
            approximate = true;
        }
    }

    // Only now is the output opened.
    WriteToolOutput(kTool, settings.output, reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size());
    return approximate ? 2 : 0;
}
