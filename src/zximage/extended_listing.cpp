// A whole image as extended text: directive lines for what is not program
// lines, the lines themselves, and the proof that the text gives the image.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "run.h"
#include "listing.h"
#include "variables.h"
#include "z80text.h"

namespace basforge {

namespace {

constexpr int kBytesPerLine = 32;             // of #!vars, #!tail and the like
constexpr std::size_t kWrapAt = 240;          // longer text lines go on after a backslash
constexpr std::size_t kLongestVarLine = 900;  // a #!var line the reader takes whole

// ------------------------------------------------------ machine code in REM
// The addresses the program's USR calls name as constants: USR 16514, USR
// VAL "16514" (as loaders write it to save bytes).
std::vector<unsigned> UsrTargets(const std::uint8_t* image, const ImageLayout& layout) {
    std::vector<unsigned> targets;
    LineRecord record;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &record);) {
        const std::uint8_t* b = record.body;
        const int n = record.length;
        for (int k = 0; k < n; ++k) {
            if (b[k] == kRemToken) break;
            if (b[k] != tok::USR) continue;
            int d = k + 1;
            if (d + 1 < n && b[d] == tok::VAL && b[d + 1] == ch::QUOTE) d += 2;
            unsigned value = 0;
            int digits = 0;
            for (; d < n && IsDigitCode(b[d]) && digits < 6; ++d, ++digits)
                value = value * 10 + static_cast<unsigned>(b[d] - ch::DIGIT_0);
            if (digits > 0 && digits < 6 && value < 65536) targets.push_back(value);
        }
    }
    return targets;
}

// The machine code a REM line holds as assembly (the lines of #!asm), or
// none where its bytes read better as text: code that a USR of the program
// calls, or bytes that are mostly no text and mostly instructions.  The
// code is the REM's text: the bytes after the REM, before the NEWLINE.
std::vector<std::string> RemCode(const LineRecord& record, const ListedLine& listed,
                                 const std::vector<unsigned>& usr_targets) {
    if (record.length < 6 || record.body[0] != kRemToken || listed.no_newline) return {};
    const std::uint8_t* code = record.body + 1;
    const std::size_t size = static_cast<std::size_t>(record.length) - 2;
    const unsigned address = kSysVarsAddr + static_cast<unsigned>(record.offset) + 5;
    bool called = false;
    for (const unsigned t : usr_targets) called |= t >= address && t < address + size;
    std::size_t escapes = 0;
    for (std::size_t at = 0; (at = listed.text.find("\\x", at)) != std::string::npos; ++at) ++escapes;
    std::vector<std::string> lines = z80::DisassembleBlock(code, size, address);
    std::size_t data = 0;
    for (const std::string& l : lines)
        if (l.find(" DB ") != std::string::npos)
            data += static_cast<std::size_t>(std::count(l.begin(), l.end(), ',')) + 1;
    const bool looks_like_code = escapes * 2 >= size && data * 4 <= size;
    if (!called && !looks_like_code) return {};
    // Only text that gives the bytes back.
    std::vector<std::uint8_t> again;
    if (z80::Assemble(lines, address, &again) || again.size() != size || !std::equal(again.begin(), again.end(), code))
        return {};
    return lines;
}

// "#!name HH HH ..." lines for the bytes, kBytesPerLine a line; one bare
// "#!name" when there are none.
std::string ByteLines(const char* name, const std::uint8_t* p, std::size_t n) {
    std::string out;
    std::size_t k = 0;
    do {
        const std::size_t take = std::min<std::size_t>(kBytesPerLine, n - k);
        out += std::string("#!") + name + (take ? " " + HexBytes(p + k, take) : "") + "\n";
        k += take;
    } while (k < n);
    return out;
}

// The variables area as #!var lines, one a variable, as far as its bytes
// are variables (#!vars for one whose line would be too long for the
// reader); #!vars for the rest, unless that is the end marker after a
// #!var.
std::string VariablesText(const std::uint8_t* area, std::size_t size, int rule, bool utf8) {
    std::vector<Variable> vars;
    std::size_t end = 0;
    const bool whole = ReadVariables(area, size, &vars, &end);
    if (vars.empty()) return ByteLines("vars", area, size);
    std::string text;
    bool last_as_text = false;
    for (const Variable& v : vars) {
        std::string dims;
        for (const int d : v.dims) dims += (dims.empty() ? "(" : ",") + std::to_string(d);
        if (!dims.empty()) dims += ")";
        std::string line = "#!var ";
        switch (v.kind) {
        case Variable::kNumber: line += v.name + " " + NumberText(v.numbers[0], rule); break;
        case Variable::kNumberArray:
            line += v.name + dims;
            for (const Number5& n : v.numbers) line += " " + NumberText(n, rule);
            break;
        case Variable::kString:
        case Variable::kCharArray:
            line += v.name + dims + " |";
            for (const std::uint8_t c : v.text) line += DisplayCharText(c, utf8);
            line += "|";
            break;
        case Variable::kForLoop:
            line += "FOR " + v.name + " " + NumberText(v.numbers[0], rule) + " TO " + NumberText(v.numbers[1], rule) +
                    " STEP " + NumberText(v.numbers[2], rule) + " LINE " + std::to_string(v.loop_line);
            break;
        }
        if (line.size() <= kLongestVarLine)
            text += line + "\n";
        else
            text += ByteLines("vars", area + v.offset, v.size);
        last_as_text = line.size() <= kLongestVarLine;
    }
    if (!(whole && end + 1 == size && last_as_text)) text += ByteLines("vars", area + end, size - end);
    return text;
}

// A text line broken after a backslash wherever it grows past kWrapAt, but
// never inside an escape.
std::string Wrapped(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (text.size() - start > kWrapAt) {
        std::size_t cut = start + kWrapAt;
        for (std::size_t back = 1; back <= 3; ++back)
            if (text[cut - back] == '\\' || text[cut - back] == '%') {
                cut -= back;
                break;
            }
        out += text.substr(start, cut - start) + "\\\n";
        start = cut;
    }
    return out + text.substr(start) + "\n";
}

// A display row's bytes as the text between the bars of #!row |...|.
std::string RowText(const std::uint8_t* p, std::size_t n, bool utf8) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += DisplayCharText(p[k], utf8);
    return out;
}

std::string Display(const std::uint8_t* p, std::size_t n, bool utf8) {
    std::size_t newlines = 0;
    for (std::size_t k = 0; k < n; ++k) newlines += p[k] == kNewline;
    if (newlines == 0) return ByteLines("display-bytes", p, n);
    // NEWLINE-separated pieces: the one before the first NEWLINE with
    // #!display, each one after with #!row, any bytes after the last with
    // #!display-end.
    std::string out;
    std::size_t at = 0;
    bool first = true;
    while (at <= n) {
        std::size_t end = at;
        while (end < n && p[end] != kNewline) ++end;
        if (end == n) {
            if (end > at) out += "#!display-end |" + RowText(p + at, end - at, utf8) + "|\n";
            break;
        }
        const std::string text = RowText(p + at, end - at, utf8);
        if (first)
            out += text.empty() ? "#!display\n" : "#!display |" + text + "|\n";
        else
            out += "#!row |" + text + "|\n";
        first = false;
        at = end + 1;
    }
    return out;
}

// The system variables that differ from what basforge writes for this
// layout, as #!sysvar lines, and NXTLIN as #!autorun where it names a line.
std::string SystemVariables(const std::uint8_t* image, const ImageLayout& layout, int first_line) {
    std::uint8_t ours[kSysVarsSize];
    FillSystemVariables(ours, first_line, layout.d_file, layout.vars, layout.e_line);

    std::string out;
    // NXTLIN at the first record of a line number: the auto-run line.
    LineRecord record;
    int autorun = -1;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &record);) {
        if (record.offset == OffsetOf(layout.nxtlin) && layout.nxtlin >= kProgramAddr) {
            // Only if no earlier record has the same number.
            LineRecord earlier;
            bool first_of_number = true;
            for (std::size_t e = kSysVarsSize; e < record.offset && NextLine(image, layout, &e, &earlier);)
                first_of_number = first_of_number && earlier.number != record.number;
            if (first_of_number) autorun = record.number;
            break;
        }
    }
    if (autorun >= 0) {
        out += "#!autorun " + std::to_string(autorun) + "\n";
        const int address = kProgramAddr + static_cast<int>(OffsetOf(layout.nxtlin) - kSysVarsSize);
        Store16(ours + OffsetOf(sv::NXTLIN), static_cast<unsigned>(address));
    }
    for (const SysVar& v : sysvars) {
        if (v.address == sv::D_FILE || v.address == sv::VARS || v.address == sv::E_LINE) continue;
        const std::size_t at = OffsetOf(v.address);
        if (std::memcmp(image + at, ours + at, static_cast<std::size_t>(v.size)) == 0) continue;
        out += std::string("#!sysvar ") + v.name + " " +
               (v.size == 1   ? Hex8(image[at])
                : v.size == 2 ? Hex16(Peek16(image, at))
                              : HexBytes(image + at, static_cast<std::size_t>(v.size))) +
               "\n";
    }
    return out;
}

// The proof: the converter's own reading of the text gives the file.
bool Proven(const std::string& text, const std::uint8_t* image, std::size_t size, bool utf8, std::string* problem) {
    Settings settings;
    settings.UseExtended = 1;
    settings.UseUtf8 = utf8;
    const Conversion back = ConvertText(settings, text.data(), text.size());
    if (back.failure) {
        *problem = "basforge -e stops on the text: " + back.failure->Text();
        if (!problem->empty() && problem->back() == '\n') problem->pop_back();
        return false;
    }
    const std::size_t n = back.image.size();
    std::size_t same = 0;
    while (same < size && same < n && back.image[same] == image[same]) ++same;
    if (same == size && n == size) return true;
    *problem = "the text converts to other bytes from offset " + std::to_string(same) + " (" + std::to_string(n) +
               " bytes against the image's " + std::to_string(size) + ")";
    return false;
}

std::string ExtendedText(const std::uint8_t* image, std::size_t size, const ImageLayout& layout, bool variables_as_text,
                         bool utf8);

}  // namespace

std::string ListImageExtended(const std::uint8_t* image, std::size_t size, const ImageLayout& layout, bool* proven,
                              std::string* problem, bool utf8) {
    // The variables as text where that gives the image back; where it
    // does not (a line too long for the reader, say), as bytes.
    std::string text = ExtendedText(image, size, layout, true, utf8);
    *proven = Proven(text, image, size, utf8, problem);
    if (*proven) return text;
    text = ExtendedText(image, size, layout, false, utf8);
    *proven = Proven(text, image, size, utf8, problem);
    return text;
}

namespace {

// The extended text of the image, its variables as text or as bytes.
std::string ExtendedText(const std::uint8_t* image, std::size_t size, const ImageLayout& layout, bool variables_as_text,
                         bool utf8) {
    // The parts in the order the image holds them, the system variables first.
    LineRecord record;
    std::size_t first = kSysVarsSize;
    const int first_line = NextLine(image, layout, &first, &record) ? record.number : -1;
    std::string text = SystemVariables(image, layout, first_line);
    int rule = kNearestRule;
    const std::vector<unsigned> usr_targets = UsrTargets(image, layout);
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &record);) {
        // Stay with the rule in force unless the other one leaves fewer
        // hidden values to write out: a program typed on a ZX81 lists with
        // none under its rule.
        ListedLine line = ListLineExtended(record, rule, utf8);
        if (line.given_numbers > 0) {
            const int other = rule == kNearestRule ? kZX81Rule : kNearestRule;
            ListedLine alternative = ListLineExtended(record, other, utf8);
            if (alternative.given_numbers < line.given_numbers) {
                text += other == kZX81Rule ? "#!numbers zx81\n" : "#!numbers nearest\n";
                rule = other;
                line = std::move(alternative);
            }
        }
        if (line.no_newline) text += "#!no-newline\n";
        // A REM's machine code as assembly: the line with the REM alone,
        // the code after it.
        const std::vector<std::string> code = RemCode(record, line, usr_targets);
        if (!code.empty()) {
            text += line.text.substr(0, line.text.find("REM") + 3) + "\n";
            for (const std::string& l : code) text += "#!asm " + l + "\n";
            continue;
        }
        text += Wrapped(line.text);
    }
    if (layout.records_end < layout.program_end)
        text += ByteLines("program-bytes", image + layout.records_end, layout.program_end - layout.records_end);

    const std::vector<std::uint8_t> ours =
        ConvertText(Settings(), "", 0).image;  // an empty program's parts, as basforge writes them
    const std::uint8_t* our_display = ours.data() + kSysVarsSize;
    const std::size_t display_size = layout.display_end - layout.program_end;
    if (display_size != kDisplaySize || std::memcmp(image + layout.program_end, our_display, kDisplaySize) != 0)
        text += Display(image + layout.program_end, display_size, utf8);
    const std::size_t vars_size = layout.vars_end - layout.display_end;
    if (vars_size != 1 || image[layout.display_end] != ours[kSysVarsSize + kDisplaySize])
        text += variables_as_text ? VariablesText(image + layout.display_end, vars_size, rule, utf8)
                                  : ByteLines("vars", image + layout.display_end, vars_size);
    const std::size_t tail_size = size - layout.vars_end;
    if (tail_size != 1 || image[layout.vars_end] != ours.back())
        text += ByteLines("tail", image + layout.vars_end, tail_size);

    return text;
}

}  // namespace

std::string ListImageWhole(const std::uint8_t* image, std::size_t size, const std::string& damage, bool* proven,
                           std::string* problem) {
    const std::string text = "# The system variables do not describe this image (" + damage +
                             "):\n# its bytes as they are.\n" + ByteLines("image", image, size);
    *proven = Proven(text, image, size, false, problem);
    return text;
}

}  // namespace basforge
