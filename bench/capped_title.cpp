// The program itself at a lower level of vector instructions than the
// processor has, named by the first argument, for the rows of each level.
#include "simd.h"

#include <cstdio>
#include <string_view>

#undef main
int version_title_main();

int main(int argc, char **argv)
{
    for (const vector_level &level : vector_levels)
        if (argc == 2 && std::string_view(argv[1]) == level.name) {
            cap_vector_instructions(level.level);
            return version_title_main();
        }
    std::fprintf(stderr, "usage: capped_title LEVEL\n");
    return 2;
}
