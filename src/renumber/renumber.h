// Renumbering program text, and turning it into labels form and back, with
// every constant GOTO, GOSUB, RUN and LIST target moved with its line and
// everything else in the text left as it was written.
#ifndef BASFORGE_RENUMBER_H
#define BASFORGE_RENUMBER_H

#include <string>
#include <vector>

namespace basforge {

// A target that cannot be moved (GOTO A*100), at its place in the text.
struct RenumberWarning {
    int line = 0, column = 0;
    std::string message;
};

struct Renumbered {
    std::string text;
    std::vector<RenumberWarning> warnings;
};

// Numbered text, its lines numbered again from start in steps of step.  A
// target goes where the ZX81 would go (the first line numbered at least
// as much), so that the program runs as before.  False with *error (the
// converter's message, or that numbers pass 9999) when it cannot.
bool RenumberText(const std::string& text, int start, int step, Renumbered* out, std::string* error);

// Numbered text in labels form: no line numbers, a label @Ln before each
// line that a constant target names (n its old number), the targets
// written as those labels.
bool ToLabelsForm(const std::string& text, Renumbered* out, std::string* error);

// Labels form (as basforge -l -s start -i step reads it) as numbered text:
// the numbers basforge would give, the references replaced by them, the
// lines holding only a label left out.
bool ToNumberedForm(const std::string& text, int start, int step, Renumbered* out, std::string* error);

// The text with the first-line header ("# basforge OPTIONS") its form
// needs: labels form says -l (and -s start, -i step where they are 0 or
// more, in place of the header's own), numbered text says neither -l nor
// the -s and -i that only labels mode reads; other options (-e, -u) are
// kept.  A text with no header gets one only when it is labels form.
std::string WithFormHeader(const std::string& text, bool labels_form, int start = -1, int step = -1);

}  // namespace basforge

#endif
