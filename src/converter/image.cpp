// The program area and the .P image around it: system variables, program,
// display file, variables area and edit line.
#include <cstring>

#include "run.h"
#include "bytes.h"

namespace basforge {

const SysVar* FindSysVar(const char* name) {
    for (const SysVar& v : sysvars)
        if (std::strcmp(v.name, name) == 0) return &v;
    return nullptr;
}

void Run::AppendLineRecord(int lineNum, const std::uint8_t* body, int len) {
    if (fileptr + len + 4 >= kProgramAreaSize) Fail("program too big!\n");
    std::uint8_t* r = filebuf + fileptr;
    StoreLineNumber(r, lineNum);
    Store16(r + 2, static_cast<unsigned>(len));
    std::memcpy(r + 4, body, static_cast<std::size_t>(len));
    last_record_ = fileptr;
    fileptr += len + 4;
}

void Put16(std::uint8_t* sysvarbuf, int address, int value) {
    Store16(sysvarbuf + (address - kSysVarsAddr), static_cast<unsigned>(value));
}

namespace {

void Put8(std::uint8_t* sysvarbuf, int address, int value) {
    sysvarbuf[address - kSysVarsAddr] = static_cast<std::uint8_t>(value);
}

}  // namespace

// The system variables of a ZX81 holding this program, stopped and listing:
// the table's values, then those that follow from the layout.
void FillSystemVariables(std::uint8_t* sysvarbuf, int first_line, int d, int v, int e_line) {
    std::memset(sysvarbuf, 0, kSysVarsSize);
    for (const SysVar& var : sysvars) {
        if (var.size == 1) Put8(sysvarbuf, var.address, static_cast<int>(var.start));
        if (var.size == 2) Put16(sysvarbuf, var.address, static_cast<int>(var.start));
    }
    sysvarbuf[sv::PRBUFF + 32 - kSysVarsAddr] = kNewline;  // the printer buffer's end
    Put16(sysvarbuf, sv::E_PPC, first_line);               // 0xFFFF: no line
    Put16(sysvarbuf, sv::D_FILE, d);
    Put16(sysvarbuf, sv::DF_CC, d + 1);
    Put16(sysvarbuf, sv::VARS, v);
    Put16(sysvarbuf, sv::E_LINE, e_line);
    Put16(sysvarbuf, sv::CH_ADD, e_line + 1);
    Put16(sysvarbuf, sv::STKBOT, e_line + 2);
    Put16(sysvarbuf, sv::STKEND, e_line + 2);
    Put16(sysvarbuf, sv::NXTLIN, d);  // no auto-run
}

int Run::BuildImage(std::uint8_t* out) const {
    static const std::uint8_t kDefaultVars[] = {0x80};
    static const std::uint8_t kDefaultTail[] = {kNewline};
    const GivenParts given = PartsGiven();
    if (given.whole.bytes) {
        if (given.whole.size > kMaxImageSize)
            Fail("image too big: %d bytes, a ZX81 holds at most %d\n", given.whole.size, kMaxImageSize);
        std::memcpy(out, given.whole.bytes, static_cast<std::size_t>(given.whole.size));
        return given.whole.size;
    }
    const int display_size = given.display.bytes ? given.display.size : kDisplaySize;
    const GivenParts::Bytes vars = given.vars.bytes ? given.vars : GivenParts::Bytes{kDefaultVars, 1};
    const GivenParts::Bytes rest = given.tail.bytes ? given.tail : GivenParts::Bytes{kDefaultTail, 1};
    const int total = kSysVarsSize + fileptr + display_size + vars.size + rest.size;
    if (total > kMaxImageSize) Fail("image too big: %d bytes, a ZX81 holds at most %d\n", total, kMaxImageSize);

    std::uint8_t* p = out;
    const int d = kProgramAddr + fileptr;
    const int e_line = d + display_size + vars.size;
    FillSystemVariables(p, iFirstLineNum, d, d + display_size, e_line);
    ApplyGivenSysVars(p);
    p += kSysVarsSize;
    std::memcpy(p, filebuf, static_cast<std::size_t>(fileptr));
    p += fileptr;
    if (given.display.bytes) {
        std::memcpy(p, given.display.bytes, static_cast<std::size_t>(display_size));
        p += display_size;
    } else {
        *p++ = kNewline;
        for (int row = 0; row < 24; ++row) {
            std::memset(p, 0, 32);
            p += 32;
            *p++ = kNewline;
        }
    }
    std::memcpy(p, vars.bytes, static_cast<std::size_t>(vars.size));
    p += vars.size;
    std::memcpy(p, rest.bytes, static_cast<std::size_t>(rest.size));
    p += rest.size;
    return static_cast<int>(p - out);
}

}  // namespace basforge
