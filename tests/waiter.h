// What the waiter writes on descriptor 3 for the process that started it:
// the program's process id once it has started, then a waiter_outcome once it
// has ended.
#pragma once

#include <sys/resource.h>

enum { waiter_report_fd = 3 };

/* Options before the program's path, each a resource limit to set for the
 * program: --limit=RESOURCE:VALUE, both numbers. */
#define WAITER_LIMIT_OPTION "--limit="

#ifdef __cplusplus
#include <string>
inline std::string waiter_limit_option(int resource, rlim_t value)
{
    return WAITER_LIMIT_OPTION + std::to_string(resource) + ":" + std::to_string(value);
}
#endif

struct waiter_outcome {
    int status; // as from wait4
    struct rusage usage;
};
