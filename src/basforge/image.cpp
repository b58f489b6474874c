// The program area and the .P image around it: system variables, program,
// display file, variables area and edit line.
#include <cstring>

#include "basforge.h"

namespace basforge {

// Each entry gives a name, an absolute address and a size in bytes. Entries stand in address order
// without gaps: PRBUFF at 0x403C with 33 bytes ends where MEMBOT starts, 0x405D.
const SysVar sysvars[kSysVarCount] = {
    {"VERSN", 0x4009, 1},  {"E_PPC", 0x400A, 2},  {"D_FILE", 0x400C, 2}, {"DF_CC", 0x400E, 2},
    {"VARS", 0x4010, 2},   {"DEST", 0x4012, 2},   {"E_LINE", 0x4014, 2}, {"CH_ADD", 0x4016, 2},
    {"X_PTR", 0x4018, 2},  {"STKBOT", 0x401A, 2}, {"STKEND", 0x401C, 2}, {"BERG", 0x401E, 1},
    {"MEM", 0x401F, 2},    {"SPARE1", 0x4021, 1}, {"DF_SZ", 0x4022, 1},  {"S_TOP", 0x4023, 2},
    {"LAST_K", 0x4025, 2}, {"DB_ST", 0x4027, 1},  {"MARGIN", 0x4028, 1}, {"NXTLIN", 0x4029, 2},
    {"OLDPPC", 0x402B, 2}, {"FLAGX", 0x402D, 1},  {"STRLEN", 0x402E, 2}, {"T_ADDR", 0x4030, 2},
    {"SEED", 0x4032, 2},   {"FRAMES", 0x4034, 2}, {"COORDS", 0x4036, 2}, {"PR_CC", 0x4038, 1},
    {"S_POSN", 0x4039, 2}, {"CDFLAG", 0x403B, 1}, {"PRBUFF", 0x403C, 33}, {"MEMBOT", 0x405D, 30},
    {"SPARE2", 0x407B, 2},
};

// Compares names exactly, case included. The result points into the static table, so the caller
// must not free it; an unknown name gives nullptr.
const SysVar* FindSysVar(const char* name) {
    for (const SysVar& v : sysvars)
        if (std::strcmp(v.name, name) == 0) return &v;
    return nullptr;
}

void AppendLineRecord(int lineNum, const std::uint8_t* body, int len) {
    // Tested before any byte is stored. The 4 is the record's header, and a record that would
    // exactly fill the area is refused too.
    if (fileptr + len + 4 >= kProgramAreaSize) Fail("program too big!\n");
    std::uint8_t* r = filebuf + fileptr;
    r[0] = static_cast<std::uint8_t>(lineNum >> 8);
    r[1] = static_cast<std::uint8_t>(lineNum);
    r[2] = static_cast<std::uint8_t>(len);
    r[3] = static_cast<std::uint8_t>(len >> 8);
    std::memcpy(r + 4, body, static_cast<std::size_t>(len));
    fileptr += len + 4;
}

// Takes the ZX81 address, not a buffer offset. Only the low 16 bits are kept, so -1 is stored as
// FF FF.
void Put16(std::uint8_t* sysvarbuf, int address, int value) {
    sysvarbuf[address - kSysVarsAddr] = static_cast<std::uint8_t>(value);
    sysvarbuf[address - kSysVarsAddr + 1] = static_cast<std::uint8_t>(value >> 8);
}

namespace {

void Put8(std::uint8_t* sysvarbuf, int address, int value) {
    sysvarbuf[address - kSysVarsAddr] = static_cast<std::uint8_t>(value);
}

}  // namespace

// The system variables of a ZX81 holding this program, stopped and listing.
void FillSystemVariables(std::uint8_t* sysvarbuf, int d, int v, int e_line) {
    // Must come first: variables not set below, such as DEST and SEED, stay zero through this.
    std::memset(sysvarbuf, 0, kSysVarsSize);
    Put8(sysvarbuf, 0x4009, 0);               // VERSN
    // With no line numbered yet, iFirstLineNum is -1, which Put16 turns into the 0xFFFF marker.
    Put16(sysvarbuf, 0x400A, iFirstLineNum);  // E_PPC (0xFFFF: no line)
    Put16(sysvarbuf, 0x400C, d);              // D_FILE
    // A ZX81 display file opens with a NEWLINE, so the first print position is one byte further
    // on.
    Put16(sysvarbuf, 0x400E, d + 1);          // DF_CC
    Put16(sysvarbuf, 0x4010, v);              // VARS
    Put16(sysvarbuf, 0x4014, e_line);         // E_LINE
    Put16(sysvarbuf, 0x4016, e_line + 1);     // CH_ADD
    // STKBOT and STKEND are equal, which means an empty calculator stack.
    Put16(sysvarbuf, 0x401A, e_line + 2);     // STKBOT
    Put16(sysvarbuf, 0x401C, e_line + 2);     // STKEND
    Put16(sysvarbuf, 0x401F, 0x405D);         // MEM
    Put8(sysvarbuf, 0x4022, 2);               // DF_SZ
    Put16(sysvarbuf, 0x4025, 0xFFFF);         // LAST_K
    Put8(sysvarbuf, 0x4027, 0x0F);            // DB_ST
    Put8(sysvarbuf, 0x4028, 0x37);            // MARGIN
    Put16(sysvarbuf, 0x4029, d);              // NXTLIN: no auto-run
    Put16(sysvarbuf, 0x4030, 0x0C6B);         // T_ADDR
    Put16(sysvarbuf, 0x4034, 0xFD7D);         // FRAMES
    Put8(sysvarbuf, 0x4038, 0xBC);            // PR_CC
    // The table holds S_POSN as one two-byte entry; its halves are written separately here, column
    // in the low byte.
    Put8(sysvarbuf, 0x4039, 0x21);            // S_POSN column
    Put8(sysvarbuf, 0x403A, 0x18);            // S_POSN line
    Put8(sysvarbuf, 0x403B, 0x40);            // CDFLAG: SLOW mode
    Put8(sysvarbuf, 0x405C, kNewline);        // end of PRBUFF
}

namespace {
std::uint8_t image[kMaxImageSize];
}  // namespace

void WriteOutput() {
    const int size = BuildImage(image);
    // The image is complete before the output is touched. The failure cases have no break and rely
    // on Fail not returning.
    switch (WriteFileSafely(sOutFile, image, static_cast<std::size_t>(size))) {
    case WriteResult::kWritten: return;
    case WriteResult::kOpenFailed: Fail("Couldn't open output file.\n");
    case WriteResult::kWriteFailed: Fail("Couldn't write output file.\n");
    }
}

}  // namespace basforge
