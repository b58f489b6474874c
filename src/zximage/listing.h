// Turning the line records of an image back into text: basforge source text
// that is proven to convert back to the same bytes, or a UTF-8 preview.
#ifndef BASFORGE_LISTING_H
#define BASFORGE_LISTING_H

#include <cstdint>
#include <string>
#include <string_view>

#include "image_check.h"

namespace basforge {

// One listed line: its text, and, when no source text gives the image's
// bytes back, why not (comment lines, each starting with "# ").
struct ListedLine {
    std::string text;  // "10 PRINT X", without the line end
    bool exact = true;
    std::string reason;       // one line, for the warning; empty when exact
    std::string comment;      // the comment lines put before the text, each ending with '\n'
    bool no_newline = false;  // extended form: the record's body does not end with its NEWLINE
    int given_numbers = 0;    // extended form: hidden values written out, as they differ from the rule's
};

// A token as a ZX81 lists it: the short spelling where the converter knows
// two (GOSUB, GOTO, RAND, CONT), in capitals; RND, INKEY$ and PI by their
// ZX81 codes 0x40 to 0x42 or their working-line codes.  "?" for a code
// that is no token.
std::string TokenSpelling(std::uint8_t code);

// The n bytes at p as hexadecimal pairs with a space between: "0A FF 76".
std::string HexBytes(const std::uint8_t* p, std::size_t n);

// Lists one line as basforge source text in line numbers mode and proves it
// by converting the text back with the converter's own translation; the
// previous line's number (0 before the first) decides whether the number
// itself can be written.
// With utf8 the text is for basforge -u: the ZX81's graphics and pound sign
// as the Unicode characters they are, proven by converting with -u.
ListedLine ListLine(const LineRecord& line, int previous_number, bool utf8 = false);

// Lists one line record in the extended text form: basforge text where it
// converts back to the same bytes, with \xHH for bytes that have no text
// and hidden values that differ from their digits, or else every byte as
// \xHH; always exact.  no_newline is set for a body that does not end with
// its NEWLINE (the text then follows a #!no-newline directive).  Hidden
// values are computed under rule (the #!numbers in force).
ListedLine ListLineExtended(const LineRecord& line, int rule = kNearestRule, bool utf8 = false);

// The UTF-8 text of a code that has a Unicode character (or is % and one),
// else "".
std::string_view Utf8Text(std::uint8_t code, bool in_rem);

// The text of one display-file byte between the bars of #!row |...|: its
// character as inside a string, or \xHH.
std::string_view DisplayCharText(std::uint8_t code, bool utf8 = false);

// Lists the program of a checked image as basforge-list does: comments for
// what the text cannot carry (auto-run, variables, bytes that are not line
// records), then every line proven (or, with preview, as a ZX81 shows it).
// Lines that are not exact add a warning line each to *warnings and set
// *approximate.
std::string ListImage(const std::uint8_t* image, const ImageLayout& layout, bool preview, bool* approximate,
                      std::string* warnings, bool utf8 = false);

// All of basforge-list's work on an image read from the file name (for
// messages): checks it, then lists it plain, as a preview or in the
// extended form into *listing, adding warnings to *warnings; returns the
// exit status, 0, or 2 when the listing is not exact.  An image whose
// system variables do not describe it (one a ZX81 may load all the same)
// gets a warning: plain, its lines as far as they can be found; extended,
// its bytes as they are.
std::optional<Failure> ListImageAs(const char* tool, const char* name, const std::uint8_t* image, std::size_t size,
                                   bool extended, bool preview, std::string* listing, std::string* warnings,
                                   int* status, bool utf8 = false);

// Lists a loadable image whole in the extended text form (directive lines
// for the system variables that differ from basforge's, the auto-run line,
// program bytes that are not line records, the display file, the variables
// and what follows them; the lines in between) and proves it: the text is
// converted back by the converter's own code and must give the image byte
// for byte.  *proven tells whether it did; if not, *problem says where.
std::string ListImageExtended(const std::uint8_t* image, std::size_t size, const ImageLayout& layout, bool* proven,
                              std::string* problem, bool utf8 = false);

// An image whose system variables do not describe it (damage says how) in
// the extended form: its bytes as they are, #!image lines, proven as above.
std::string ListImageWhole(const std::uint8_t* image, std::size_t size, const std::string& damage, bool* proven,
                           std::string* problem);

// The line as a ZX81 shows it, for a UTF-8 terminal: block graphics and
// greys as Unicode blocks and shades, inverse video as reverse video
// (between kReverseOn and kReverseOff).
std::string PreviewLine(const LineRecord& line);
constexpr char kReverseOn[] = "\x1b[7m";
constexpr char kReverseOff[] = "\x1b[27m";

}  // namespace basforge

#endif
