// Image changes: every address that points behind a moved part is moved too.
#include "patch.h"
#include "bytes.h"

#include <algorithm>
#include <cstdio>

#include "basforge.h"

namespace basforge {

namespace {

constexpr std::uint8_t kSlowBit = 0x40;

std::uint16_t Get16(const std::vector<std::uint8_t>& image, std::uint16_t address) {
    return Peek16(image.data(), OffsetOf(address));
}

void Set16(std::vector<std::uint8_t>* image, std::uint16_t address, unsigned value) {
    Store16(image->data() + OffsetOf(address), value);
}

}  // namespace

bool CollapseDisplay(std::vector<std::uint8_t>* image) {
    const std::uint16_t d_file = Get16(*image, sv::D_FILE), vars = Get16(*image, sv::VARS);
    const std::uint16_t stkend = Get16(*image, sv::STKEND);
    const int delta = kCollapsedDisplay - (vars - d_file);

    std::vector<std::uint8_t> out(image->begin(), image->begin() + static_cast<long>(OffsetOf(d_file)));
    out.insert(out.end(), kCollapsedDisplay, kNewline);
    out.insert(out.end(), image->begin() + static_cast<long>(OffsetOf(vars)), image->end());

    // VARS and E_LINE move with the memory behind the display.  The other
    // pointers move where they point into it (up to the top of the
    // calculator stack); anything else is not an address there.  A pointer
    // that would leave the 64K address space is refused, not wrapped.
    const std::uint16_t e_line = Get16(out, sv::E_LINE);
    const std::uint16_t top = std::max(stkend, e_line);
    for (std::uint16_t sysvar :
         {sv::VARS, sv::DEST, sv::E_LINE, sv::CH_ADD, sv::X_PTR, sv::STKBOT, sv::STKEND, sv::NXTLIN}) {
        const std::uint16_t value = Get16(out, sysvar);
        if (sysvar == sv::VARS || sysvar == sv::E_LINE || (value >= vars && value <= top)) {
            const long moved = static_cast<long>(value) + delta;
            if (moved < 0 || moved > 0xFFFF) return false;
            Set16(&out, sysvar, static_cast<unsigned>(moved));
        } else if (value > d_file && value < vars) {
            Set16(&out, sysvar, d_file);  // into the old display
        }
    }
    Set16(&out, sv::DF_CC, d_file + 1u);
    out[OffsetOf(sv::S_POSN)] = 0x21;      // column: the left edge
    out[OffsetOf(sv::S_POSN) + 1] = 0x18;  // line: the top
    *image = std::move(out);
    return true;
}

bool SetAutorun(std::vector<std::uint8_t>* image, int line) {
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(image->data(), image->size(), &layout, &problem)) return false;
    LineRecord record;
    for (std::size_t at = kSysVarsSize; NextLine(image->data(), layout, &at, &record);) {
        if (record.number < line) continue;
        Set16(image, sv::NXTLIN, kSysVarsAddr + static_cast<unsigned>(record.offset));
        return true;
    }
    return false;
}

void SetSlowMode(std::vector<std::uint8_t>* image, bool slow) {
    std::uint8_t& cdflag = (*image)[OffsetOf(sv::CDFLAG)];
    cdflag = static_cast<std::uint8_t>(slow ? cdflag | kSlowBit : cdflag & ~kSlowBit);
}

void TrimToELine(std::vector<std::uint8_t>* image) {
    const std::size_t end = OffsetOf(Get16(*image, sv::E_LINE));
    if (image->size() > end) image->resize(end);
}

std::optional<Failure> PatchImage(std::vector<std::uint8_t>* image, const PatchSettings& s, ImageLayout* layout) {
    Failure refused;
    if (s.collapse && !CollapseDisplay(image)) {
        refused.message = "cannot collapse the display: an address behind it would move past 0xFFFF";
        return refused;
    }
    if (s.autorun >= 0 && !SetAutorun(image, s.autorun)) {
        refused.message = "no line is numbered " + std::to_string(s.autorun) + " or above";
        return refused;
    }
    if (s.fast || s.slow) SetSlowMode(image, s.slow);
    if (s.trim) TrimToELine(image);
    std::string problem;
    if (!CheckImage(image->data(), image->size(), layout, &problem)) {
        refused.message = "the patched image: damaged image: " + problem;
        return refused;
    }
    return std::nullopt;
}

namespace {

std::string Format(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

}  // namespace

std::string DescribeImage(const std::uint8_t* image, std::size_t size, const ImageLayout& layout) {
    std::string out = "system variables:\n";
    for (const SysVar& v : sysvars) {
        if (v.size > 2) break;  // the printer buffer and the calculator's memory follow
        if (OffsetOf(v.address) + static_cast<std::size_t>(v.size) > size) break;
        const unsigned value = v.size == 1 ? image[OffsetOf(v.address)] : Peek16(image, OffsetOf(v.address));
        char line[64];
        std::snprintf(line, sizeof line, v.size == 1 ? "  %-8s 0x%02X  %u\n" : "  %-8s 0x%04X  %u\n", v.name, value,
                      value);
        out += line;
    }

    LineRecord record;
    int lines = 0, first = -1, last = -1;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &record);) {
        if (first < 0) first = record.number;
        last = record.number;
        ++lines;
    }
    const unsigned program = static_cast<unsigned>(layout.program_end - kSysVarsSize);
    out += lines ? Format("program: %u lines, %u bytes", static_cast<unsigned>(lines), program) +
                       Format(", lines %u to %u\n", static_cast<unsigned>(first), static_cast<unsigned>(last))
                 : std::string("program: empty\n");
    const unsigned display = static_cast<unsigned>(layout.display_end - layout.program_end);
    out += Format("display file: %u bytes at 0x%04X, ", display, layout.d_file) +
           (layout.collapsed ? "collapsed\n" : "expanded\n");
    const unsigned vars = static_cast<unsigned>(layout.vars_end - layout.display_end - 1);
    out += vars ? Format("variables: %u bytes\n", vars) : std::string("variables: none\n");
    out += layout.autorun_line >= 0 ? Format("auto-run: from line %u (NXTLIN 0x%04X)\n",
                                             static_cast<unsigned>(layout.autorun_line), layout.nxtlin)
                                    : std::string("auto-run: no\n");
    out += std::string("mode after LOAD: ") + (image[OffsetOf(sv::CDFLAG)] & kSlowBit ? "SLOW\n" : "FAST\n");
    out += Format("file: %u bytes, ", static_cast<unsigned>(size)) +
           (size > layout.vars_end ? "with the edit line\n" : "ending at E_LINE, as a ZX81 saves it\n");

    const unsigned end = MemoryEnd(layout);
    out += Format("memory: up to 0x%04X, ", end) + MemoryNeeded(end);
    if (!layout.collapsed) {
        const unsigned collapsed_end = CollapsedMemoryEnd(layout);
        if (MemoryNeeded(collapsed_end) != MemoryNeeded(end))
            out += "; collapsed (--collapse) it " + MemoryNeeded(collapsed_end);
    }
    out += "\n";
    if (layout.vars > 0x8000)  // the display's last byte lies at 0x8000 or above
        out += Format("warning: the display file (0x%04X to 0x%04X) ", layout.d_file, layout.vars - 1u) +
               (layout.d_file < 0x8000 ? "crosses" : "lies above") + " 0x8000: a ZX81 cannot show it\n";
    return out;
}

}  // namespace basforge
