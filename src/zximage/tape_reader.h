// Programs back from a recording of a ZX81 tape, and from tape files.
//
// A recording is read in stages (tape_reader.cpp, in this order), each
// taking the tape's own measured speed and level, not fixed settings:
//   the signal  ReadingRate (a recording below 24000 Hz at a multiple of
//               its rate), PulseBand (the channel with the pulses, band-
//               passed around their 3.3 kHz), LevelAround and NoisePeak
//               (the level near each sample and the hiss's);
//   pulses      UpwardSwings: each swing past half the level around it;
//   the beat    MeasureBeat: the pulse period and a bit's gap, measured;
//   bits        four readings, each a Run of Bits with their doubt:
//               SwingBursts counted (pulses a drop-out swallowed counted
//               back from their time) then Bits; and only where that
//               leaves a stretch unsure: TimedBits (the envelope cut as
//               the tape's timing has bits, the best fit over the
//               stretch), EnvelopeBursts (by how long each burst lasts),
//               and the swings heard alone;
//   programs    ProgramOf: where a name and system variables that check
//               start (after noise, or inside a name), the bytes spelled,
//               and Settle: unsure bits decided where the image stops
//               holding together, by the line converting back, or by the
//               display file; of each program's readings, the one that
//               checks with the fewest unsure bytes is kept.
// A recording is read a stretch at a time (ReadInStretches, ProgramsFrom:
// a minute, ending where a program ends), shares of a long one on threads
// of their own.
// Several recordings of one tape are merged by MergeTapes (sequences
// aligned by order, name and likeness) and MergeReadings (each byte from
// the recordings sure of it; where they disagree, unsure).  A reading that
// is no sound image and mostly unsure is noise (LooksLikeNoise).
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
    int settled = 0;              // unsure bits the image check decided
    std::size_t expected = 0;     // bytes its E_LINE asks for (0: not read)
    bool sound = false;           // it passes the ZX81's checks of an image
    std::string problem;          // else what is wrong
    std::size_t place = 0;        // in a tape file, its block (.tzx) or program (.p81) from 1; else 0
    bool place_is_block = false;  // ... a .tzx's block
    std::size_t readings = 1;     // the recordings it was read from
    bool name_cut = false;        // sure bits before it read as no name: the recording may start inside the name
};

// Every program on the recording, in order.  It is read a stretch at a
// time (a minute, or as long as a program in it runs on), so that what the
// reading takes is held for one stretch, not the whole recording; with
// threads above 1, shares of a long recording (4 minutes at least) are
// read side by side.
std::vector<TapeProgram> ReadPrograms(const Sound& sound, unsigned threads = 1);
std::vector<TapeProgram> ReadPrograms(const WavSamples& wav, unsigned threads = 1);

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
// Where it lies: "0:01.0 to 0:24.7" in a recording, "block 3" in a .tzx
// ("block 3, 0:01.0 to 0:24.7" in a direct recording of one), "program 2"
// in a .p81.
std::string PlaceOfReading(const TapeProgram& p);
// Whether it came back whole, sound and sure.
bool ReadSurely(const TapeProgram& p);

// Where an image's byte lies, in words: "the system variables", "line 20",
// "the display file", "the variables".
std::string PlaceOfByte(const Bytes& image, std::size_t offset);

}  // namespace basforge

#endif
