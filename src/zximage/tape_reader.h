// Programs back from a recording of a ZX81 tape.  The signal is taken as
// the tape's own measured speed and level make it, not by fixed settings:
// the channel that carries it, filtered of hum, hiss and offset, its
// pulses found by their swing relative to the level around them, each bit
// decided from its pulse count with the gaps around it, bits lost in a
// drop-out kept as unsure ones.  An image is checked as the ZX81 would
// read it; where bits were unsure, the reading that makes a sound image
// wins.
#ifndef BASFORGE_TAPE_READER_H
#define BASFORGE_TAPE_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tape.h"

namespace basforge {

// The tape's signal as a ZX81's input circuit takes it: one byte per
// sample of the recording, 255 while a pulse swings up, 0 otherwise;
// level-independent and with hysteresis, from whichever channel carries
// the pulses.
Bytes EarSignal(const Sound& sound);

// One program read from a recording.
struct TapeProgram {
    Bytes name;                 // in ZX81 codes, the last one inverted
    Bytes image;                // the .P image: memory from 0x4009 up to E_LINE
    double start = 0, end = 0;  // seconds into the recording
    std::size_t bits = 0;       // bits read
    // Offsets into the image of bytes with a bit read unsurely (after the
    // image check has settled what it could), in order.
    std::vector<std::size_t> unsure;
    int settled = 0;            // unsure bits the image check decided
    std::size_t expected = 0;   // bytes its E_LINE asks for (0: not read)
    bool sound = false;         // it passes the ZX81's checks of an image
    std::string problem;        // else what is wrong
    std::size_t place = 0;      // in a tape file, its block (.tzx) or program (.p81) from 1; else 0
    std::size_t readings = 1;   // the recordings it was read from
    bool name_cut = false;      // sure bits before it read as no name: the recording may start inside the name
};

// Every program on the recording, in order; given the recording to keep,
// it reads it in the memory the recording had.
std::vector<TapeProgram> ReadPrograms(const Sound& sound);
std::vector<TapeProgram> ReadPrograms(Sound&& sound);

// The programs a .p81 or .tzx carries, in order: each data block's as read
// (every bit sure, the image checked), each direct recording's read as
// above.
std::vector<TapeProgram> ProgramsOfTapeFile(const TapeFileContents& contents);

// One program from several recordings of the same tape: its size the one
// its whole readings give (a reading cut short never shortens it), each
// byte from the recordings that read it surely; a byte they disagree on,
// or none read surely, is unsure, then checked and settled as above.  The
// readings must be of one program (the same name); the result's times are
// the first reading's.
TapeProgram MergeReadings(const std::vector<TapeProgram>& readings);

// Several recordings of one tape, each the sequence of programs read from
// it: the sequences aligned (by order, name and likeness of content, so
// that two saves of one name stay two), each program merged from the
// recordings that have it, a program any one recording has kept.
std::vector<TapeProgram> MergeTapes(const std::vector<std::vector<TapeProgram>>& tapes);

// A reading that is no program: no sound image, and most of its bytes
// unsure (hiss, clicks or speech before a tape read as bits).
bool LooksLikeNoise(const TapeProgram& p);

// The tape name as text: the ZX81's characters, the last not inverted.
std::string TapeNameText(const Bytes& name);

// What the reading says of a program, for a person rescuing tapes:
// "\"GUESS\": 0:01.0 to 0:24.7, 1177 bytes; every bit read surely; a sound
// image" (where it lies in the recording, its size, how sure the reading
// is and where it was not, whether the image checks).
std::string ReadingReport(const TapeProgram& p);
// Where it lies: "0:01.0 to 0:24.7" in a recording, "block 3" in a tape
// file ("block 3, 0:01.0 to 0:24.7" in a direct recording of one).
std::string PlaceOfReading(const TapeProgram& p);
// Whether it came back whole, sound and sure.
bool ReadSurely(const TapeProgram& p);

// Where an image's byte lies, in words: "the system variables", "line 20",
// "the display file", "the variables".
std::string PlaceOfByte(const Bytes& image, std::size_t offset);

}  // namespace basforge

#endif
