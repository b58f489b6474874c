// The extended text form's directive lines (#!...): the parts of an image
// that are not program lines, collected while the lines are converted and
// put into the image when it is built.
#include <cstdlib>
#include <cstring>

#include "run.h"

namespace basforge {

namespace {

// One part of the image given as bytes, or left to basforge's default.
struct Part {
    std::uint8_t bytes[kMaxImageSize];
    int size;
    bool given;
    int input_line;  // where it was given
};

Part display, variables, tail;
std::uint8_t sysvar_values[kSysVarsSize];
bool sysvar_given[kSysVarsSize];
int autorun_line, autorun_input_line;  // -1: none
bool display_open;        // #!row may follow
bool display_closed;      // #!display-end or #!display-bytes was given
bool no_newline_next;     // #!no-newline before the next program line
bool program_bytes_given;
int records_end;          // end of the line records in the program area
char last_directive[32];  // the name of the directive line just before, if any

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

[[noreturn]] void Bad(const char* what) { FailLine(iInputLineNum, "bad directive: %s", what); }

const char* SkipBlanks(const char* p) {
    while (IsBlank(static_cast<std::uint8_t>(*p))) ++p;
    return p;
}

void AddByte(Part* part, std::uint8_t byte) {
    if (part->size >= kMaxImageSize) Bad("too many bytes");
    part->bytes[part->size++] = byte;
}

// Appends the hexadecimal bytes of text ("76 00 1A ...") to the part.
void AddHexBytes(const char* text, Part* part) {
    for (const char* p = SkipBlanks(text); *p; p = SkipBlanks(p + 2)) {
        const int byte = HexPairAt(reinterpret_cast<const std::uint8_t*>(p));
        if (byte < 0 || (p[2] && !IsBlank(static_cast<std::uint8_t>(p[2]))))
            Bad("expected bytes as pairs of hexadecimal digits");
        AddByte(part, static_cast<std::uint8_t>(byte));
    }
}

// The text between the two | of "|TEXT|", encoded as inside a string, appended to part.
void AddRowText(const char* text, Part* part) {
    const char* open = SkipBlanks(text);
    const std::size_t len = std::strlen(open);
    if (len < 2 || open[0] != '|' || open[len - 1] != '|') Bad("the text must stand between two | characters");
    const int room = kMaxImageSize - part->size;
    const int n = EncodeText(reinterpret_cast<const std::uint8_t*>(open + 1), static_cast<int>(len - 2),
                             part->bytes + part->size, room);
    if (n < 0) Bad("too many bytes");
    part->size += n;
}

// Reads a number in decimal or 0x hexadecimal that fills the whole word.
long Number(const char* text) {
    const char* p = SkipBlanks(text);
    char* end = nullptr;
    const long value = std::strtol(p, &end, 0);
    if (end == p || *SkipBlanks(end) != '\0' || value < 0) Bad("expected a number");
    return value;
}

void SetSysVar(const char* args) {
    char name[16];
    std::size_t n = 0;
    const char* p = SkipBlanks(args);
    while (*p && !IsBlank(static_cast<std::uint8_t>(*p)) && n + 1 < sizeof name) name[n++] = *p++;
    name[n] = '\0';
    const SysVar* v = FindSysVar(name);
    if (!v) Bad("unknown system variable");
    if (v->address == sv::D_FILE || v->address == sv::VARS || v->address == sv::E_LINE)
        Bad("D_FILE, VARS and E_LINE follow from the parts of the image and cannot be set");
    const int at = v->address - kSysVarsAddr;
    if (v->size <= 2) {
        const long value = Number(p);
        if (value >= (1L << (8 * v->size))) Bad("the value does not fit the system variable");
        for (int k = 0; k < v->size; ++k) sysvar_values[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    } else {
        static Part bytes;
        bytes.size = 0;
        AddHexBytes(p, &bytes);
        if (bytes.size != v->size) Bad("give the system variable's every byte");
        std::memcpy(sysvar_values + at, bytes.bytes, static_cast<std::size_t>(v->size));
    }
    for (int k = 0; k < v->size; ++k) sysvar_given[at + k] = true;
}

// Starts a part given by directives; a part is given once.
void Begin(Part* part) {
    if (part->given) Bad("this part of the image is given twice");
    part->given = true;
    part->input_line = iInputLineNum;
}

// The byte lists (#!vars, #!tail, #!display-bytes, #!program-bytes) may
// take several lines in a row: a line that repeats the one before continues
// its part.
void BeginOrContinue(Part* part, bool repeated) {
    if (!(repeated && part->given)) Begin(part);
}

// A ZX81 finds the display file and the variables by their first byte: an
// image where either is empty does not load.
void CheckNotEmpty(const Part& part, const char* what) {
    if (part.given && part.size == 0)
        FailLine(part.input_line, "bad directive: %s cannot be empty", what);
}

}  // namespace

void ResetImageParts() {
    display.size = variables.size = tail.size = 0;
    display.given = variables.given = tail.given = false;
    std::memset(sysvar_given, 0, sizeof sysvar_given);
    autorun_line = autorun_input_line = -1;
    display_open = display_closed = no_newline_next = program_bytes_given = false;
    records_end = -1;
    last_directive[0] = '\0';
}

void HandleDirective(const char* line) {
    // The first pass of labels mode only numbers lines.
    if (UseLabels && iPassNum == 1) return;
    char name[32];
    std::size_t n = 0;
    const char* p = line + 2;
    while (*p && !IsBlank(static_cast<std::uint8_t>(*p)) && n + 1 < sizeof name) name[n++] = *p++;
    name[n] = '\0';
    const char* args = SkipBlanks(p);
    const bool repeated = std::strcmp(name, last_directive) == 0;
    std::strcpy(last_directive, name);

    if (std::strcmp(name, "sysvar") == 0) {
        SetSysVar(args);
    } else if (std::strcmp(name, "autorun") == 0) {
        if (autorun_line >= 0) Bad("the auto-run line is given twice");
        const long line = Number(args);
        if (line > iMaxLineNum) Bad("the auto-run line is out of range");
        autorun_line = static_cast<int>(line);
        autorun_input_line = iInputLineNum;
    } else if (std::strcmp(name, "numbers") == 0) {
        if (std::strcmp(args, "zx81") == 0) iNumberRule = kZX81Rule;
        else if (std::strcmp(args, "nearest") == 0) iNumberRule = kNearestRule;
        else Bad("#!numbers takes zx81 or nearest");
    } else if (std::strcmp(name, "no-newline") == 0) {
        if (*args) Bad("#!no-newline takes nothing after it");
        no_newline_next = true;
    } else if (std::strcmp(name, "program-bytes") == 0) {
        if (program_bytes_given && !repeated) Bad("the program bytes are given twice");
        if (!program_bytes_given) records_end = fileptr;
        program_bytes_given = true;
        static Part bytes;
        bytes.size = 0;
        AddHexBytes(args, &bytes);
        if (fileptr + bytes.size >= kProgramAreaSize) Fail("program too big!\n");
        std::memcpy(filebuf + fileptr, bytes.bytes, static_cast<std::size_t>(bytes.size));
        fileptr += bytes.size;
    } else if (std::strcmp(name, "display") == 0) {
        Begin(&display);
        if (*args) AddRowText(args, &display);
        AddByte(&display, kNewline);
        display_open = true;
    } else if (std::strcmp(name, "row") == 0) {
        if (!display_open || display_closed) Bad("#!row belongs after #!display");
        AddRowText(args, &display);
        AddByte(&display, kNewline);
    } else if (std::strcmp(name, "display-end") == 0) {
        if (!display_open || display_closed) Bad("#!display-end belongs after #!display");
        AddRowText(args, &display);
        display_closed = true;
    } else if (std::strcmp(name, "display-bytes") == 0) {
        BeginOrContinue(&display, repeated);
        display_closed = true;
        AddHexBytes(args, &display);
    } else if (std::strcmp(name, "vars") == 0) {
        BeginOrContinue(&variables, repeated);
        AddHexBytes(args, &variables);
    } else if (std::strcmp(name, "tail") == 0) {
        BeginOrContinue(&tail, repeated);
        AddHexBytes(args, &tail);
    } else {
        FailLine(iInputLineNum, "unknown directive `%s'", name);
    }
}

void BeforeProgramLine() {
    last_directive[0] = '\0';
    if (program_bytes_given) Bad("a program line after #!program-bytes");
}

bool TakeNoNewline() {
    const bool was = no_newline_next;
    no_newline_next = false;
    return was;
}

namespace {

// Address of the first record numbered line, or -1.
int RecordAddress(int line) {
    const int end = records_end >= 0 ? records_end : fileptr;
    for (int at = 0; at + 4 <= end; at += 4 + (filebuf[at + 2] | filebuf[at + 3] << 8))
        if ((filebuf[at] << 8 | filebuf[at + 1]) == line) return kProgramAddr + at;
    return -1;
}

}  // namespace

GivenParts PartsGiven() {
    CheckNotEmpty(display, "the display file");
    CheckNotEmpty(variables, "the variables area");
    GivenParts parts;
    if (display.given) parts.display = {display.bytes, display.size};
    if (variables.given) parts.vars = {variables.bytes, variables.size};
    if (tail.given) parts.tail = {tail.bytes, tail.size};
    return parts;
}

void ApplyGivenSysVars(std::uint8_t* sysvarbuf) {
    if (autorun_line >= 0) {
        const int address = RecordAddress(autorun_line);
        if (address < 0)
            FailLine(autorun_input_line, "#!autorun names line %d, which is not in the program", autorun_line);
        Put16(sysvarbuf, sv::NXTLIN, address);
    }
    for (int k = 0; k < kSysVarsSize; ++k)
        if (sysvar_given[k]) sysvarbuf[k] = sysvar_values[k];
}

}  // namespace basforge
