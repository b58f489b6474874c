// Image checks: nothing in an image is used before it is known to lie
// inside the file.
#include "image_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "basforge.h"

namespace basforge {

std::string Hex16(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string Hex8(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

namespace {

bool Damaged(std::string* problem, const std::string& what) {
    *problem = what;
    return false;
}

// Walks the line records from the program start as far as they parse,
// counting them and finding the one that starts where NXTLIN points (the
// auto-run line, -1 if none).  A record that is cut off, runs past the
// program area or has a number above 16383 (where a ZX81 ends the program)
// ends the walk, with a description of it.
// The system variables that lay out an image (the caller makes sure the
// image holds them), in a layout still to be checked.
ImageLayout LayoutVariables(const std::uint8_t* image, std::size_t size) {
    ImageLayout l{};
    l.size = size;
    l.d_file = Peek16(image, OffsetOf(sv::D_FILE));
    l.vars = Peek16(image, OffsetOf(sv::VARS));
    l.e_line = Peek16(image, OffsetOf(sv::E_LINE));
    l.nxtlin = Peek16(image, OffsetOf(sv::NXTLIN));
    return l;
}

void WalkRecords(const std::uint8_t* image, ImageLayout* l) {
    l->lines = 0;
    l->autorun_line = -1;
    l->records_problem.clear();
    l->records_end_the_program = false;
    const std::size_t end = l->program_end;
    std::size_t at = kSysVarsSize;
    for (; at < end; ++l->lines) {
        const std::string where = Hex16(static_cast<unsigned>(at + kSysVarsAddr));
        if (end - at < 4) {
            l->records_problem = "the line record at " + where + " is cut off by the display file";
            break;
        }
        const int number = LoadLineNumber(image + at);
        const std::size_t length = Peek16(image, at + 2);
        if (number > 16383) {
            l->records_problem = "the line record at " + where + " is numbered " + std::to_string(number) +
                                 ", above 16383, where a ZX81 ends the program";
            l->records_end_the_program = true;
            break;
        }
        if (length > end - at - 4) {
            l->records_problem = "line " + std::to_string(number) + " at " + where + " claims " +
                                 std::to_string(length) + " bytes, past the end of the program";
            break;
        }
        if (l->nxtlin >= kProgramAddr && at == OffsetOf(l->nxtlin)) l->autorun_line = number;
        at += 4 + length;
    }
    l->records_end = at;
}

}  // namespace

std::size_t ReadLineRecord(const std::uint8_t* image, std::size_t offset, LineRecord* line) {
    line->number = LoadLineNumber(image + offset);
    line->length = Peek16(image, offset + 2);
    line->body = image + offset + 4;
    line->offset = offset;
    return offset + 4 + static_cast<std::size_t>(line->length);
}

bool NextLine(const std::uint8_t* image, const ImageLayout& layout, std::size_t* at, LineRecord* line) {
    if (*at >= layout.records_end) return false;
    *at = ReadLineRecord(image, *at, line);
    return true;
}

bool CheckLoadable(const std::uint8_t* image, std::size_t size, ImageLayout* layout, std::string* problem) {
    if (size < kSysVarsSize)
        return Damaged(
            problem, "too short for an image: " + std::to_string(size) + " bytes, the system variables alone take 116");
    if (size > kMaxImageSize)
        return Damaged(problem, "too big for an image: " + std::to_string(size) + " bytes, a ZX81 holds at most " +
                                    std::to_string(kMaxImageSize));
    ImageLayout l = LayoutVariables(image, size);
    const std::string where = ": D_FILE " + Hex16(l.d_file) + ", VARS " + Hex16(l.vars) + ", E_LINE " + Hex16(l.e_line);
    if (l.d_file < kProgramAddr || l.d_file >= l.vars || l.vars >= l.e_line)
        return Damaged(problem, "the system variables are out of order" + where);
    // A ZX81 saves everything before E_LINE; some images hold the edit line too.
    if (OffsetOf(l.e_line) > size)
        return Damaged(problem, "the system variables point past the end of the file (" + std::to_string(size) +
                                    " bytes)" + where);
    l.program_end = OffsetOf(l.d_file);
    l.display_end = OffsetOf(l.vars);
    l.vars_end = OffsetOf(l.e_line);
    l.display_newline = image[l.program_end] == kNewline;
    l.vars_marker = image[l.vars_end - 1] == 0x80;
    WalkRecords(image, &l);
    l.collapsed = l.display_end - l.program_end < kDisplaySize;
    *layout = l;
    return true;
}

bool RomLoads(const std::uint8_t* image, std::size_t size, std::string* problem) {
    const std::size_t e_line_end = OffsetOf(sv::E_LINE) + 2;
    if (size < e_line_end)
        return Damaged(problem,
                       "too short for the ZX81's LOAD: " + std::to_string(size) + " bytes, not as far as E_LINE");
    const std::uint16_t e_line = Peek16(image, OffsetOf(sv::E_LINE));
    if (e_line < kSysVarsAddr + e_line_end || OffsetOf(e_line) > size)
        return Damaged(problem, "the ZX81's LOAD would not finish: its E_LINE " + Hex16(e_line) + " is " +
                                    (e_line < kSysVarsAddr + e_line_end
                                         ? "behind the bytes it has stored"
                                         : "past the end of the file (" + std::to_string(size) + " bytes)"));
    return true;
}

ImageLayout ProgramOnlyLayout(const std::uint8_t* image, std::size_t size) {
    ImageLayout l = LayoutVariables(image, size);
    const bool d_file_inside = l.d_file >= kProgramAddr && OffsetOf(l.d_file) <= size;
    l.program_end = l.display_end = l.vars_end = d_file_inside ? OffsetOf(l.d_file) : size;
    WalkRecords(image, &l);
    return l;
}

bool CheckImage(const std::uint8_t* image, std::size_t size, ImageLayout* layout, std::string* problem,
                bool program_may_end_early) {
    ImageLayout l;
    if (!CheckLoadable(image, size, &l, problem)) return false;
    if (!l.display_newline)
        return Damaged(problem, "the display file at " + Hex16(l.d_file) + " does not start with NEWLINE");
    if (!l.vars_marker)
        return Damaged(problem, "the variables area does not end with its end marker before E_LINE " + Hex16(l.e_line));
    if (!l.records_problem.empty() && !(program_may_end_early && l.records_end_the_program))
        return Damaged(problem, l.records_problem);
    *layout = l;
    return true;
}

namespace {
const char* Shown(const char* name) { return name ? name : "standard input"; }
}  // namespace

bool LooksLikeText(const std::uint8_t* image, std::size_t size) {
    // A ZX81 image starts with VERSN, 0; text holds no 0 and no control
    // characters but line ends and tabs.
    if (size == 0 || image[0] == 0) return false;
    for (std::size_t k = 0; k < size && k < kSysVarsSize; ++k) {
        const std::uint8_t c = image[k];
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
        if (c == 0x7F) return false;
    }
    return true;
}

std::optional<Failure> CheckedLayout(const char* tool, const char* name, const std::uint8_t* image, std::size_t size,
                                     ImageLayout* layout, bool loadable_only) {
    std::string problem;
    if (LooksLikeText(image, size))
        return Failed("%s: %s: a text file, not a ZX81 image: basforge converts program text into one\n", tool,
                      Shown(name));
    if (!(loadable_only ? CheckLoadable(image, size, layout, &problem) : CheckImage(image, size, layout, &problem)))
        return Failed("%s: %s: damaged image: %s\n", tool, Shown(name), problem.c_str());
    return std::nullopt;
}

unsigned MemoryEnd(const ImageLayout& layout) { return layout.e_line + 1u; }

unsigned CollapsedMemoryEnd(const ImageLayout& layout) {
    const std::size_t display = layout.display_end - layout.program_end;
    return MemoryEnd(layout) - static_cast<unsigned>(display - kCollapsedDisplay);
}

std::string MemoryNeeded(unsigned end) {
    if (end <= kRam1KEnd) return "fits 1K";
    if (end <= kRam2KEnd) return "needs 2K";
    if (end <= kRam16KEnd) return "needs 16K";
    return "needs more than 16K";
}

}  // namespace basforge
