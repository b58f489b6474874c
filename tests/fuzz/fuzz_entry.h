// One fuzzing step for each command, shared by the libFuzzer targets and by
// the test that replays every finding kept as a regression.
#ifndef BASFORGE_FUZZ_ENTRY_H
#define BASFORGE_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// The option sets every input is converted with: line numbers, labels, and
// labels with extreme start lines and steps, the extended form and UTF-8 input.
constexpr int kOptionSets = 6;

// Converts data as program text with one option set, the run state reset
// first and a stop caught; when it converts, checks that the image is
// consistent.  Returns "" or what is wrong with the image.
std::string ConvertOnce(const std::uint8_t* data, std::size_t size, int option_set);

// Checks data as an image and, when it passes, lists and previews every
// line.  Returns "" or what is wrong.
std::string ListOnce(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing

#endif
