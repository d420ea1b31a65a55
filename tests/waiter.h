// What the waiter writes on descriptor 3 for the process that started it:
// the program's process id once it has started, then a waiter_outcome once it
// has ended.
#pragma once

#include <sys/resource.h>

enum { waiter_report_fd = 3 };

struct waiter_outcome {
    int status; // as from wait4
    struct rusage usage;
};
