// Reading .P images made anywhere: the checks that must pass before any
// address inside an image is trusted, and a walk over its line records.
// Shared by every tool that reads images.
#ifndef BASFORGE_IMAGE_CHECK_H
#define BASFORGE_IMAGE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "basforge.h"
#include "bytes.h"

namespace basforge {

// Where the parts of a checked image lie, as offsets into the file.
struct ImageLayout {
    std::size_t program_end;       // program area: offsets 116 .. program_end
    std::size_t display_end;       // display file: program_end .. display_end
    std::size_t vars_end;          // variables area, end marker included: display_end .. vars_end
    std::size_t size;              // the file's size (at least vars_end)
    int lines;                     // line records in the program area
    std::size_t records_end;       // where the line records stop: program_end, or the first that does not parse
    std::string records_problem;   // why the records stop before program_end, or ""
    bool records_end_the_program;  // ... and that is a record numbered above 16383, where a ZX81 ends the program
    bool display_newline;          // the display file starts with NEWLINE
    bool vars_marker;              // the variables area ends with its end marker
    std::uint16_t d_file, vars, e_line, nxtlin;
    int autorun_line;  // the line NXTLIN names, or -1 when the image does not run by itself
    bool collapsed;    // display file shorter than 24 full rows
};

// One line record inside a checked image.
struct LineRecord {
    int number;
    const std::uint8_t* body;  // the line's bytes, its NEWLINE included
    int length;
    std::size_t offset;  // of the record in the file
};

// Little-endian 16-bit value at offset; the caller makes sure it is inside.
inline std::uint16_t Peek16(const std::uint8_t* image, std::size_t offset) { return Load16(image + offset); }

// A 16-bit value (an address, mostly) as "0xHHHH".
std::string Hex16(unsigned value);
// "0x7E": a byte in the same style.
std::string Hex8(unsigned value);

// File offset of a ZX81 address; only meaningful for addresses >= 0x4009.
constexpr std::size_t OffsetOf(std::uint16_t address) { return address - static_cast<std::size_t>(kSysVarsAddr); }

// Checks that the image can be read safely, as a ZX81 loads it: its size,
// and the system variables that locate the program area, display file and
// variables inside the file, in order.  On success fills *layout, walking
// the line records as far as they parse, and returns true; otherwise puts
// a one-line description of the damage in *problem.
bool CheckLoadable(const std::uint8_t* image, std::size_t size, ImageLayout* layout, std::string* problem);

// True for a file that is text, not an image (no ZX81 image starts so).
bool LooksLikeText(const std::uint8_t* image, std::size_t size);

// Whether the ZX81's own LOAD takes the image, whatever its system
// variables say of the rest: it stores bytes from 0x4009 until it reaches
// the E_LINE it has stored, so the file must hold E_LINE and reach it.
// False with the reason in *problem.
bool RomLoads(const std::uint8_t* image, std::size_t size, std::string* problem);

// For an image of at least 116 bytes whose system variables do not check:
// the program area as far as its D_FILE says, where that is inside the
// file (else to its end), its line records walked as far as they parse; no
// display file or variables.
ImageLayout ProgramOnlyLayout(const std::uint8_t* image, std::size_t size);

// CheckLoadable, and also that the program area is all line records (the
// last of them numbered at most 16383), that the display file starts with
// NEWLINE and that the variables end with their end marker: an image the
// tools can change and list whole.
// With program_may_end_early, the line records may also stop at one
// numbered above 16383 (where a ZX81 ends the program: machine code after
// it, as loaders hide it, is a real image's, not damage).
bool CheckImage(const std::uint8_t* image, std::size_t size, ImageLayout* layout, std::string* problem,
                bool program_may_end_early = false);

// Reads the record at offset of a checked image; returns the offset after it.
std::size_t ReadLineRecord(const std::uint8_t* image, std::size_t offset, LineRecord* line);

// Steps through the records of a checked image: reads the record at *at
// into *line and moves *at past it; false once the program has ended.
//   for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &line);)
bool NextLine(const std::uint8_t* image, const ImageLayout& layout, std::size_t* at, LineRecord* line);

// ---------------------------------------------------- checked images
// Checks an image read whole with CheckImage (or only with
// CheckLoadable) into *layout: the failure "<tool>: <file>: damaged image:
// ..." when it does not pass.
std::optional<Failure> CheckedLayout(const char* tool, const char* name, const std::uint8_t* image, std::size_t size,
                                     ImageLayout* layout, bool loadable_only = false);

// Where the image ends in memory once loaded: E_LINE and its edit line (at
// least a NEWLINE).
unsigned MemoryEnd(const ImageLayout& layout);
// The collapsed display file's size: NEWLINE, then 24 empty rows.
constexpr int kCollapsedDisplay = 25;
// MemoryEnd once the display file is collapsed (basforge-patch --collapse).
unsigned CollapsedMemoryEnd(const ImageLayout& layout);
// The smallest ZX81 an image ending at end fits: RAM ends at 0x4400 (1K),
// 0x4800 (2K), 0x8000 (16K): "fits 1K", "needs 2K", "needs 16K" or "needs
// more than 16K".
std::string MemoryNeeded(unsigned end);

}  // namespace basforge

#endif
