// Typing on the ZX81's keyboard as its user does, and reading its screen.
#ifndef BASFORGE_KEYS_H
#define BASFORGE_KEYS_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "machine.h"

namespace basforge {

// Checks that rom is the 8K ZX81 ROM this machine runs (its size and its
// token table); false with *problem set if not.
bool IsZX81Rom(const std::vector<std::uint8_t>& rom, std::string* problem);

// Types text on the machine: lines written as basforge text (keywords as
// words, in any letter case; strings, inverse video and block escapes as
// in basforge text), each line end a NEWLINE; {NEWLINE}, {SPACE}, {EDIT},
// {RUBOUT}, {LEFT}, {RIGHT}, {UP}, {DOWN}, {A} (any one key by its name,
// SHIFT+ before it for the shifted one) type that key; {HOLD KEY N} holds
// a key for N frames whatever the ROM does (for INKEY$), {WAIT N} lets N
// frames pass.  Each key is pressed when the ROM waits for one (in its
// editor, INPUT included), held until it has read it, and the next waits
// for its debounce, as a user's fingers would; the cursor's mode decides
// the keys (K, L, FUNCTION, GRAPHICS).  At most max_frames frames pass;
// false with *error saying why when the text cannot be typed (a letter
// where the ZX81 wants a keyword, a character it has no key for) or the
// ROM stopped waiting for keys; *text_fault (if given) tells which: the
// text's fault, or the machine's time.
//
// Text is typed where the ROM waits in its editor (INPUT included): in a
// PAUSE it waits for the PAUSE to end.  A key by its name in braces is
// pressed wherever the ROM waits for a key, so {SPACE} ends a PAUSE.
bool TypeText(ZX81* machine, const std::string& text, int max_frames, std::string* error, bool* text_fault = nullptr);

// The same typing, a step of the machine at a time: keys queued are typed
// as the ROM asks for them, across any number of runs and stops.
class Typist {
  public:
    // A key by its name ({SPACE}) is held down this long at least, as a
    // person's is (80 ms); text is let go as soon as the ROM has read it.
    static constexpr int kHoldFrames = 4;
    // Adds text (as TypeText reads it) to what is to be typed; false with
    // *error when it cannot be typed (nothing of it is queued then).
    bool Queue(const ZX81& machine, const std::string& text, std::string* error);
    // Before each step of the machine: puts a key down or lets it go as the
    // ROM waits for and reads it.  False with *error when a code cannot be
    // typed in the cursor's mode (a letter where a keyword is wanted); the
    // rest is dropped then.
    bool Tick(ZX81* machine, std::string* error);
    // Nothing left to type and no key down.
    bool Idle() const { return actions_.empty() && presses_.empty() && phase_ == Phase::kFree; }
    // Drops what is left, letting go of any key.
    void Clear(ZX81* machine);

  private:
    struct Action {
        enum Kind { kCode, kLeaveGraphics, kKey, kHold, kWait } kind;
        std::uint8_t code;
        int key;
        bool shift;
        int frames;
    };
    struct Press {
        int key;
        bool shift;
        bool held;  // a key by its name: held kHoldFrames at least
    };
    enum class Phase { kFree, kTaking, kHolding, kWaiting };
    void Down(ZX81* machine, const Press& press);
    void Up(ZX81* machine);
    bool Expand(const ZX81& machine, const Action& action, std::string* error);

    std::deque<Action> actions_;
    std::deque<Press> presses_;  // the keys the action at work needs, in order
    Phase phase_ = Phase::kFree;
    Press held_{0, false, false};  // the key down, in kTaking and kHolding
    bool taken_ = false;           // kTaking: the ROM has read it
    std::uint64_t until_ = 0;
};

// Types LOAD "" and runs until the ROM has read the tape in the recorder
// (InsertTape or PlayRecording), at most max_frames frames: "" when it has,
// else why not ("cannot type LOAD: ...", "the ZX81 did not load it: ...",
// "the ZX81 did not finish loading it").
std::string LoadFromRecorder(ZX81* machine, std::uint64_t max_frames, bool* not_typed = nullptr);
// After LOAD: runs until the ROM either starts the program it loaded (true:
// it runs a line of it) or waits in its editor (false), at most frames
// frames.
bool StartedAfterLoad(ZX81* machine, int frames);
// Types SAVE in the ROM's editor and keeps what its SAVE writes: the image
// (the memory from 0x4009 to E_LINE as SAVE left it) in *image; "" when it
// has, else why not.
std::string SaveThroughRom(ZX81* machine, int max_frames, std::vector<std::uint8_t>* image);
// The key the ROM's own tables give a character code in L mode, unshifted
// or on SHIFT (*shift); or a key by its name as in TypeText's braces
// ("NEWLINE", "RUBOUT", "LEFT", "SHIFT+A", "SHIFT" alone).  False when no
// key gives it.
bool KeyOfCode(const ZX81& machine, std::uint8_t code, int* row, int* bit, bool* shift);

// The keyboard as its keys are printed, for a drawn keyboard's legends
// before any ROM is given: for each key but SHIFT, in the order of the
// ROM's key tables, its name and the code it gives in L mode, with SHIFT
// and after FUNCTION (kNoKeyCode: none); in K mode a letter key gives the
// keyword token of its code + 0xC0.  The machine itself reads the ROM's
// tables, which these equal.
constexpr int kKeyCount = 39;
constexpr std::uint8_t kNoKeyCode = 0x78;
struct KeyLegend {
    const char* name;  // as TypeText's braces and KeyOfCode name it
    std::uint8_t plain, shifted, function;
};
extern const KeyLegend kKeyLegends[kKeyCount];
bool KeyOfName(const ZX81& machine, const std::string& name, int* row, int* bit, bool* shift);
// Runs the machine until its ROM waits for a key (true), at most frames
// frames (false).
bool RunUntilWaiting(ZX81* machine, int frames);
// True when the ROM waits for a key in its editor (a report shown, or INPUT).
bool WaitingForKey(const ZX81& machine);

// The 24 rows of the display file as their character codes (a collapsed
// row as short as it is).
std::vector<std::vector<std::uint8_t>> ScreenCodes(const ZX81& machine);
// The 24 rows of the display file as text: characters as basforge writes
// them (% before an inverse one, block graphics as their escapes, the pound
// sign as #, the quote image as \"), or with utf8 the block graphics, greys
// and pound sign as the Unicode characters they are; trailing spaces cut.
std::vector<std::string> ScreenRows(const ZX81& machine, bool utf8 = false);
// The report the ROM shows at the bottom of the screen ("0/20", "C/10"), or "".
std::string ScreenReport(const std::vector<std::string>& rows);

}  // namespace basforge

#endif
