// One fuzzing step for each command, shared by the libFuzzer targets and by
// the test that replays every finding kept as a regression.  Each returns ""
// or what is wrong.
#ifndef BASFORGE_FUZZ_ENTRY_H
#define BASFORGE_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "basforge.h"

namespace fuzzing {

// The option sets every program text is converted and checked with: line
// numbers, labels, labels with extreme start lines and steps, the extended
// form, UTF-8 input, and both of those.
constexpr int kOptionSets = 7;
basforge::Settings OptionSet(int option_set);

// Converts data as program text with one option set; when it converts, the
// image must be consistent, and in the extended form it must come back
// byte for byte through the extended listing.
std::string ConvertOnce(const std::uint8_t* data, std::size_t size, int option_set);

// Checks data as program text with one option set: basforge-check reports
// one of basforge's errors exactly when basforge fails, and then basforge's
// own failure, with none on an earlier line (the ZX81's own check of typed
// lines finds more, and is left out).
std::string CheckOnce(const std::uint8_t* data, std::size_t size, int option_set);

// The steps of the targets, one per entry point: basforge in line numbers
// and labels mode, with -e (and -e -u), with -u (and -e -u), and
// basforge-check in every option set.
std::string ConvertPlain(const std::uint8_t* data, std::size_t size);
std::string ConvertExtended(const std::uint8_t* data, std::size_t size);
std::string ConvertUtf8(const std::uint8_t* data, std::size_t size);
std::string CheckAll(const std::uint8_t* data, std::size_t size);

// Checks data as an image and, when it passes, lists and previews every
// line; a loadable image comes back through the extended listing.
std::string ListOnce(const std::uint8_t* data, std::size_t size);

// basforge-patch's steps and --info on data as an image: every change of a
// checked image leaves one that passes the checks, or is refused with its
// message.
std::string PatchOnce(const std::uint8_t* data, std::size_t size);

// basforge-tape's writers on data as an image: the .p81 file is the name
// and the data, the .tzx block carries them, and the .wav's pulses, counted
// back, give them again.
std::string TapeOnce(const std::uint8_t* data, std::size_t size);
// Bytes as a tape file or recording to read back (.tzx, .p81, .wav).
std::string TapeReadOnce(const std::uint8_t* data, std::size_t size);
// Bytes as what a language client sends: the server answers in frames of
// JSON whatever they are, and ends.
std::string LspOnce(const std::uint8_t* data, std::size_t size);
// Bytes as a ROM file: refused, or (the genuine ROM with bytes changed)
// switched on for a few frames without a fault of the machine's.
std::string RomOnce(const std::uint8_t* data, std::size_t size);
// Bytes as keys to type (basforge text, braces and all) on the genuine ROM
// (FUZZ_ROM, where it is): typed or refused, within the frames given.
std::string KeysOnce(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing

#endif
