/*
 * threads.cpp -- how many threads the process runs, read from /proc. The
 * exit path asks it before finalising Tcl, which must not run while other
 * threads may still be inside Tcl.
 */
#include <dirent.h>

#include "../engine_platform.h"

int VornP_threadCount(void)
{
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (struct dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            count++;
        }
    }
    closedir(tasks);
    return count;
}
