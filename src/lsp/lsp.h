// The language server's view of a program text: what the converter reads
// in it (its lines, numbers, labels, keywords, jumps), placed in the text,
// for problems, hover, jumps, symbols, completion, renaming and formatting.
#ifndef BASFORGE_LSP_H
#define BASFORGE_LSP_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "basforge.h"

namespace basforge {

// A place in the text: 0-based physical line and byte.
struct Place {
    int line = 0, byte = 0;
};

struct Outline {
    struct Keyword {
        Place at;
        int length;  // bytes its spelling takes (and the blanks after it)
        std::uint8_t code;
    };
    struct Line {
        int number = 0;
        Place at;         // where its text begins (its number, or label)
        Place number_at;  // numbered text: its number's digits
        int number_length = 0;
        std::string label;  // labels mode: the label it defines, if any
        Place label_at;     // the label's @
    };
    struct Jump {
        Place at;  // the target's digits, or the label reference's @
        int length;
        int target;         // the line number it names
        std::string label;  // labels mode: the reference's name
    };
    std::vector<Line> lines;
    std::vector<Keyword> keywords;
    std::vector<Jump> jumps;  // constant GOTO, GOSUB, RUN, LIST targets and label references
    bool read = false;        // false when basforge stops on the text
};

// Reading the protocol's frames from a stream: the next message's body,
// kBad with *why for a frame this reader does not take but can step over,
// kLost with *why for one whose length cannot be known (its Content-Length
// no number, or none: nothing after it can be found), kEnd when the input
// ends.
enum class Frame { kMessage, kBad, kLost, kEnd };
Frame ReadFrame(std::istream& in, std::string* body, std::string* why);
// True when a message's JSON nests too deep to be parsed safely.
bool JsonNestsTooDeep(const std::string& text);

// The outline of text read with the settings.
Outline OutlineOf(const std::string& text, const Settings& settings);

// The settings for a text: the defaults (the editor's), with what its file
// header asks for (see ReadFileHeader), and why a header's options were not
// taken.
struct FileSettings {
    Settings settings;
    std::string problem;  // why the first line's options were not taken ("": they were, or there are none)
};
FileSettings SettingsOf(const std::string& text, const Settings& defaults);

// The hover text of a keyword (its form, what it does), or "".
std::string KeywordHelp(std::uint8_t code);

// The text formatted as a ZX81 LISTs it (keywords in capitals, its
// spacing), line by line where the listed line converts to the same bytes;
// comments, blank lines and labels-mode text are left as they are.
std::string FormattedText(const std::string& text, const Settings& settings);

}  // namespace basforge

#endif
