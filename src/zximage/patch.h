// Changes to a checked .P image that keep it consistent, and a description
// of what an image holds.
#ifndef BASFORGE_PATCH_H
#define BASFORGE_PATCH_H

#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "image_check.h"

namespace basforge {

// Shrinks the display file to its collapsed form (NEWLINE and 24 empty
// rows) and moves every address behind it by the bytes saved; the cursor
// goes home, as the screen is now empty.  False, image unchanged, when an
// address would move outside 0 to 0xFFFF.
bool CollapseDisplay(std::vector<std::uint8_t>* image);

// Makes the image run after LOAD from the first line numbered line or
// above (NXTLIN at its record); false, image unchanged, if no line is.
bool SetAutorun(std::vector<std::uint8_t>* image, int line);

// The mode the machine is in after LOAD: CDFLAG bit 6 set for SLOW.
void SetSlowMode(std::vector<std::uint8_t>* image, bool slow);

// Ends the image at E_LINE, without the edit line, as a ZX81 saves it.
void TrimToELine(std::vector<std::uint8_t>* image);

// The changes basforge-patch makes, in the order it makes them.
struct PatchSettings {
    int autorun = -1;  // -1: leave as it is
    bool collapse = false, fast = false, slow = false, trim = false;
};

// Applies the changes to a checked image, each leaving a consistent image
// for the next, and checks the result as any input, its layout into
// *layout; the failure of a change that cannot be made (its message names
// no tool: the command or the page words it), or none.
std::optional<Failure> PatchImage(std::vector<std::uint8_t>* image, const PatchSettings& settings, ImageLayout* layout);

// A report of what the image holds: its system variables by name, its
// program, display, variables, auto-run line, mode and the memory it needs.
std::string DescribeImage(const std::uint8_t* image, std::size_t size, const ImageLayout& layout);

}  // namespace basforge

#endif
