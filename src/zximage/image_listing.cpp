// A whole image's program as plain basforge text (or as a preview), with
// what the text cannot carry said as comments and warnings.
#include <string>

#include "image_check.h"
#include "listing.h"

namespace basforge {

namespace {

std::string Address(std::size_t offset) { return Hex16(static_cast<unsigned>(offset + kSysVarsAddr)); }

// What the text cannot carry, said up front as comments.
std::string Notes(const ImageLayout& layout) {
    std::string notes;
    if (layout.autorun_line >= 0)
        notes +=
            "# the image runs line " + std::to_string(layout.autorun_line) + " after LOAD (not kept in this text)\n";
    if (layout.vars_end - layout.display_end > 1)
        notes += "# the image holds " + std::to_string(layout.vars_end - layout.display_end - 1) +
                 " bytes of variables (not kept in this text)\n";
    if (layout.records_end < layout.program_end)
        notes += "# basforge-list: the program area is not line records from " + Address(layout.records_end) + ": " +
                 layout.records_problem + " (basforge-list -e keeps those bytes)\n";
    return notes;
}

}  // namespace

std::string ListImage(const std::uint8_t* image, const ImageLayout& layout, bool preview, bool* approximate,
                      std::string* warnings, bool utf8) {
    std::string listing = preview ? "" : Notes(layout);
    listing.reserve(2 * layout.program_end);  // text is rarely longer than twice its bytes
    LineRecord line;
    int previous = 0;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &line);) {
        if (preview) {
            listing += PreviewLine(line) + "\n";
            continue;
        }
        const ListedLine listed = ListLine(line, previous, utf8);
        if (!listed.exact) {
            *warnings += "basforge-list: line " + std::to_string(line.number) + ": not exact: " + listed.reason + "\n";
            *approximate = true;
        }
        listing += listed.comment;
        listing += listed.text;
        listing += '\n';
        previous = line.number;
    }
    if (layout.records_end < layout.program_end) {
        *warnings += "basforge-list: warning: the program area is not line records from " +
                     Address(layout.records_end) + ": " + layout.records_problem + "\n";
        *approximate = true;
    }
    return listing;
}

std::optional<Failure> ListImageAs(const char* tool, const char* name, const std::uint8_t* image, std::size_t size,
                                   bool extended, bool preview, std::string* listing, std::string* warnings,
                                   int* status, bool utf8) {
    // Checked before anything in it is trusted: loadable is enough for the
    // extended form; plain text also needs a display file and variables it
    // can find the end of.  An image the system variables do not describe
    // is listed as far as it can be.
    ImageLayout layout;
    std::string damage;
    *status = 2;
    if (LooksLikeText(image, size)) return CheckedLayout(tool, name, image, size, &layout, true);  // a text file
    if (!CheckLoadable(image, size, &layout, &damage)) {
        std::string not_loaded;
        if (!RomLoads(image, size, &not_loaded)) return CheckedLayout(tool, name, image, size, &layout, true);
        *warnings += std::string(tool) + ": warning: " + (name ? name : "standard input") + ": " + damage +
                     ": its system variables do not describe it; " +
                     (extended ? "its bytes as they are\n" : "its lines as far as they can be found\n");
        if (extended) {
            bool proven = false;
            std::string problem;
            *listing = ListImageWhole(image, size, damage, &proven, &problem);
            if (proven)
                *status = 0;
            else
                *warnings += std::string(tool) + ": the extended text does not give the image back: " + problem + "\n";
            return std::nullopt;
        }
        bool approximate = false;
        *listing = size < kSysVarsSize
                       ? ""
                       : ListImage(image, ProgramOnlyLayout(image, size), preview, &approximate, warnings, utf8);
        return std::nullopt;
    }
    if (ImageLayout whole; !extended && (!layout.display_newline || !layout.vars_marker))
        if (auto refused = CheckedLayout(tool, name, image, size, &whole)) return refused;

    // Every line, proven exact or marked as approximate; in the extended
    // form the whole image, proven as a whole.
    bool approximate = false;
    if (extended) {
        std::string problem;
        bool proven = false;
        *listing = ListImageExtended(image, size, layout, &proven, &problem, utf8);
        if (!proven) {
            *warnings += std::string(tool) + ": the extended text does not give the image back: " + problem + "\n";
            approximate = true;
        }
    } else {
        *listing = ListImage(image, layout, preview, &approximate, warnings, utf8);
    }
    *status = approximate ? 2 : 0;
    return std::nullopt;
}

}  // namespace basforge
