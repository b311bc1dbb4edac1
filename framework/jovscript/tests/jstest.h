/*
 * jstest.h -- helpers shared by the JavaScript layer's tests: a runtime and
 * context fixture, evaluation shortcuts and a capture of what the process
 * writes to standard output (descriptor 1) while a function runs.
 */
#ifndef JOVSCRIPT_TESTS_JSTEST_H
#define JOVSCRIPT_TESTS_JSTEST_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "jovscript/jovscript.h"

/* Runs fn with descriptor 1 sent to a temporary file; returns what it wrote. */
inline std::string captureStdout(const std::function<void()> &fn)
{
    fflush(stdout);
    char path[] = "/tmp/jovscript-stdout-XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, (size_t)n);
    }
    close(fd);
    unlink(path);
    return out;
}

class JsTest : public ::testing::Test {
protected:
    JovJSRuntime *runtime = nullptr;
    JovJSContext *context = nullptr;

    void SetUp() override
    {
        runtime = JovJSRuntime_create();
        ASSERT_NE(runtime, nullptr);
        context = JovJSContext_create(runtime, nullptr);
        ASSERT_NE(context, nullptr);
    }

    void TearDown() override
    {
        JovJSContext_release(context);
        JovJSRuntime_release(runtime);
    }

    /* The kind code of the script's result (exceptions reported quietly). */
    int kindOf(const char *source)
    {
        JovJSValue *value = nullptr;
        captureStdout([&] { value = JovJSContext_eval(context, source, -1, "<test>", 0); });
        int kind = JovJSValue_getTag(value);
        JovJSValue_release(value);
        return kind;
    }

    /* The string form of the script's result; "<null>" when none. */
    std::string text(const char *source, JovJSContext *in = nullptr)
    {
        JovJSValue *value = JovJSContext_eval(in ? in : context, source, -1, "<test>", 0);
        size_t length = 0;
        const char *bytes = JovJSValue_toString(value, &length);
        std::string out = bytes ? std::string(bytes, length) : "<null>";
        JovJSValue_release(value);
        return out;
    }
};

#endif /* JOVSCRIPT_TESTS_JSTEST_H */
