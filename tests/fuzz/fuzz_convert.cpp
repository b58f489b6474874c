// libFuzzer target: arbitrary bytes as program text, in every option set.
#include <cstdio>
#include <cstdlib>

#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int set = 0; set < fuzzing::kOptionSets; ++set) {
        const std::string problem = fuzzing::ConvertOnce(data, size, set);
        if (!problem.empty()) {
            std::fprintf(stderr, "option set %d: %s\n", set, problem.c_str());
            std::abort();
        }
    }
    return 0;
}
