/*
 * log_capture.h -- for tests that check what a call logs: standard error goes
 * to a temporary file (log_redirect.h) and newLogText returns what the log
 * wrote since the previous call.
 */
#ifndef JOVSAL_TESTS_LOG_CAPTURE_H
#define JOVSAL_TESTS_LOG_CAPTURE_H

#include "log_redirect.h"

#include <fstream>
#include <sstream>
#include <string>

inline RedirectStderr &capturedLog()
{
    static RedirectStderr redirect("/tmp/jovsal-capture-XXXXXX");
    return redirect;
}

/* Call once before the first log line (a namespace-scope initialiser). */
inline bool startLogCapture()
{
    return !capturedLog().path.empty();
}

inline std::string newLogText()
{
    static size_t seen = 0;
    std::ifstream in(capturedLog().path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::string fresh = text.size() > seen ? text.substr(seen) : std::string();
    seen = text.size();
    return fresh;
}

#endif
