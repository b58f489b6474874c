// The ZX81's own syntax check: what its ROM does with a program line when it
// is typed and NEWLINE is pressed, on the codes the line is made of (tokens,
// characters, hidden numbers), so that a line the ZX81 would refuse is
// found, with the place the ROM marks, before the program reaches it.
#ifndef BASFORGE_SYNTAX_H
#define BASFORGE_SYNTAX_H

#include <cstdint>

namespace basforge {

// Where the ROM stops, and what it wanted there.
struct SyntaxError {
    int at = 0;                 // index into the body the marker stands in front of (the length: the end)
    const char* expected = "";  // what would have fitted there, for a message
    int not_a_statement = -1;   // the index of a first code that is no statement keyword, if that is the fault
    bool open_string = false;   // the fault is a string that runs to the end of the line
};

// Checks the body of a line record (its statement's codes, hidden numbers
// included, without the closing NEWLINE) as the ROM checks a typed line:
// true when the ROM takes it, else false with *error filled in.  Spaces
// (code 0) are skipped where the ROM skips them; hidden numbers are stepped
// over, as the ROM inserts them only after its check.
bool CheckLineSyntax(const std::uint8_t* body, int length, SyntaxError* error);

}  // namespace basforge

#endif
