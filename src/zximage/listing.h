// Turning the line records of an image back into text: basforge source text
// that is proven to convert back to the same bytes, or a UTF-8 preview.
#ifndef BASFORGE_LISTING_H
#define BASFORGE_LISTING_H

#include <string>

#include "image_check.h"

namespace basforge {

// One listed line: its text, and, when no source text gives the image's
// bytes back, why not (comment lines, each starting with "# ").
struct ListedLine {
    std::string text;      // "10 PRINT X", without the line end
    bool exact = true;
    std::string reason;    // one line, for the warning; empty when exact
    std::string comment;   // the comment lines put before the text, each ending with '\n'
};

// Lists one line as basforge source text in line numbers mode and proves it
// by converting the text back with the converter's own translation; the
// previous line's number (0 before the first) decides whether the number
// itself can be written.  Resets the converter's run state.
ListedLine ListLine(const LineRecord& line, int previous_number);

// The line as a ZX81 shows it, for a UTF-8 terminal: block graphics and
// greys as Unicode blocks and shades, inverse video as reverse video.
std::string PreviewLine(const LineRecord& line);

}  // namespace basforge

#endif
