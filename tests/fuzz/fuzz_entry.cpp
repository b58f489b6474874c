// The fuzzing steps: the converter with its failure path caught, and the
// lister on arbitrary images.
#include "fuzz_entry.h"

#include <cstdio>
#include <vector>

#include "basforge.h"
#include "image_check.h"
#include "listing.h"
#include "patch.h"

namespace fuzzing {

using namespace basforge;

namespace {

void ApplyOptionSet(int option_set) {
    switch (option_set) {
    case 1: UseLabels = 1; break;
    case 2: UseLabels = 1; iStartLineNum = 9990; iLineInc = 1; break;
    case 3: UseLabels = 1; iStartLineNum = 0; iLineInc = 9990; break;
    case 4: UseExtended = 1; break;
    case 5: UseUtf8 = 1; break;
    default: break;
    }
    ApplyMode();
}

// What is inconsistent in an image the converter wrote, or "".
std::string ImageProblem(const std::uint8_t* image, std::size_t size) {
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(image, size, &layout, &problem)) return "the converter wrote a damaged image: " + problem;
    if (size != static_cast<std::size_t>(fileptr) + kImageOverhead) return "the image size does not follow the program";
    if (layout.program_end != kSysVarsSize + static_cast<std::size_t>(fileptr)) return "D_FILE does not follow the program";
    if (layout.collapsed || layout.autorun_line >= 0 || layout.vars_end != layout.display_end + 1)
        return "the display file, variables or NXTLIN are not those of a fresh image";
    LineRecord line;
    int previous = -1;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &line);) {
        if (line.length < 1 || line.body[line.length - 1] != kNewline) return "a line does not end with NEWLINE";
        if (line.number > 9999 || line.number <= previous) return "line numbers out of order";
        previous = line.number;
    }
    return "";
}

std::uint8_t image[kMaxImageSize];

// What basforge-patch would break in a checked image, or "": every change
// must leave an image that passes the checks again.
std::string PatchProblem(const std::uint8_t* data, std::size_t size, const ImageLayout& layout) {
    const std::vector<std::uint8_t> original(data, data + size);
    ImageLayout after;
    std::string problem;
    auto passes = [&](const std::vector<std::uint8_t>& image) {
        return CheckImage(image.data(), image.size(), &after, &problem);
    };
    std::vector<std::uint8_t> image = original;
    CollapseDisplay(&image);
    if (image.size() <= kMaxReadImage && !passes(image)) return "collapsing damaged the image: " + problem;
    if (image.size() <= kMaxReadImage && after.lines != layout.lines) return "collapsing lost lines";
    image = original;
    if (layout.lines > 0) {
        if (!SetAutorun(&image, 0)) return "no line to run from";
        if (!passes(image) || after.autorun_line < 0) return "auto-run did not take";
    }
    image = original;
    TrimToELine(&image);
    if (!passes(image)) return "trimming damaged the image: " + problem;
    return "";
}

// Whether a loadable image comes back byte for byte through the extended
// text form, or what goes wrong.
// With must_load, an image that does not load is a problem too.
std::string ExtendedProblem(const std::uint8_t* data, std::size_t size, bool must_load = false) {
    ImageLayout layout;
    std::string problem;
    if (!CheckLoadable(data, size, &layout, &problem)) return must_load ? "the image does not load: " + problem : "";
    bool proven = false;
    const std::string text = ListImageExtended(data, size, layout, &proven, &problem);
    if (!proven) return "a loadable image does not come back through -e: " + problem + "\n" + text;
    return "";
}

}  // namespace

std::string ConvertOnce(const std::uint8_t* data, std::size_t size, int option_set) {
    ResetRun();
    ApplyOptionSet(option_set);
    int n = 0;
    try {
        const CatchFailures catching;
        // Building the image too: the extended form's directives may stop it.
        n = ConvertText(reinterpret_cast<const char*>(data), size, image);
    } catch (const Stopped&) {
        return "";
    }
    // The extended form may write any parts; what it writes must load and
    // come back through the extended listing.
    if (option_set == 4) return ExtendedProblem(image, static_cast<std::size_t>(n), true);
    return ImageProblem(image, static_cast<std::size_t>(n));
}

std::string ListOnce(const std::uint8_t* data, std::size_t size) {
    const std::string extended = ExtendedProblem(data, size);
    if (!extended.empty()) return extended;
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(data, size, &layout, &problem)) return "";
    LineRecord line;
    int previous = 0;
    for (std::size_t at = kSysVarsSize; NextLine(data, layout, &at, &line);) {
        if (line.offset + 4 + static_cast<std::size_t>(line.length) > layout.program_end)
            return "a line record runs past the program";
        const ListedLine listed = ListLine(line, previous);
        if (listed.text.empty()) return "a line listed as nothing";
        PreviewLine(line);
        previous = line.number;
    }
    return PatchProblem(data, size, layout);
}

}  // namespace fuzzing
