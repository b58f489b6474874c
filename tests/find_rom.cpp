// Prints the path of the ZX81 ROM the tests use, or nothing (status 1)
// when there is none, saying how to give one: for the tests that are
// scripts.
#include <cstdio>

#include "support.h"

int main() {
    const std::string rom = testing_support::RomFile();
    if (rom.empty()) {
        std::fprintf(stderr, "%s\n", testing_support::kNoRom);
        return 1;
    }
    std::printf("%s\n", rom.c_str());
    return 0;
}
