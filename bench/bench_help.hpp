// `--help` for every benchmark: its usage and options on standard output, then the program ends with status 0.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quivane::bench_help {

// Prints `usage` and exits 0 when any argument is "--help" or "-h"; otherwise returns. Call it first in main,
// before anything is set up or any other argument is read.
inline void answer_help(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            std::exit(0);
        }
    }
}

}  // namespace quivane::bench_help
