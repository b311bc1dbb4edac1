/*
 * test_jovscript_system.cpp -- the "system" feature: std.sprintf against
 * coreutils printf, std.Error and errno texts against Python, FILE objects
 * (lines, strings, buffers, pipes, temporary files, 64-bit seeks), getenv,
 * the os calls against stat(1) and Python's os module, os timers, and the
 * feature's inheritance by workers.
 */
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "jstest.h"

namespace {

// Runs a command and returns its standard output without trailing newlines, as the shell's own
// command substitution does. The exit status is dropped, and a failed popen gives an empty string,
// so a broken command shows up as a mismatch in the caller's comparison.
std::string shell(const std::string &command)
{
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Gives each test a context with the "system" feature, std and os as globals, and a fresh
// temporary directory in dir.
class SystemTest : public JsTest {
protected:
    std::string dir;
    void SetUp() override
    {
        JsTest::SetUp();
        ASSERT_EQ(JovJSContext_register(context, "system"), 0);
        char path[] = "/tmp/jovscript-system-XXXXXX";
        // mkdtemp fills in the X's within path itself, so the copy into dir must come after it.
        ASSERT_NE(mkdtemp(path), nullptr);
        dir = path;
        /* The modules in the global scope for the checks below. */
        JovJSValue *v = JovJSContext_eval(context, "import * as std from 'std'; import * as os from 'os';"
                                                   "globalThis.std = std; globalThis.os = os;",
                                          -1, "setup.js", 1);
        // Import declarations are legal only in module code and their names are visible only
        // there, which is why the setup module copies both namespaces to globalThis for later
        // scripts.
        ASSERT_NE(JovJSValue_getTag(v), 5);
        JovJSValue_release(v);
    }
    // If SetUp stopped before the directory was made, dir is empty and rm -f with no operand does
    // nothing.
    void TearDown() override
    {
        (void)system(("rm -rf " + dir).c_str());
        JsTest::TearDown();
    }
};

TEST_F(SystemTest, SprintfLikeCoreutils)
{
    std::string ours = text("std.sprintf('%5.2f|%-5d|%x|%lld|%c|%s|%05.1e|%+d|%o|%%', 3.14159, 42, 255, "
                            "5000000000, 'A', 'str', 12345.678, 7, 8)");
    // Going through env runs the printf program rather than the shell's builtin. Both sides get
    // the same format; 5000000000 needs more than 32 bits, and 12345.678 under %05.1e gives
    // 1.2e+04, already wider than the field of 5.
    std::string theirs = shell("env printf '%5.2f|%-5d|%x|%lld|%c|%s|%05.1e|%+d|%o|%%' 3.14159 42 255 5000000000 A "
                               "str 12345.678 7 8");
    EXPECT_EQ(ours, theirs);
    // A conversion with no argument left throws instead of printing a default; a negative code for
    // %c is refused with the same message.
    EXPECT_EQ(text("try { std.sprintf('%d') } catch (e) { e.name + ': ' + e.message }"),
              "RangeError: invalid arguments");
    EXPECT_EQ(text("try { std.sprintf('%c', -1) } catch (e) { e.message }"), "invalid arguments");
}

TEST_F(SystemTest, SprintfTextsOfEveryStorage)
{
    /* Texts read in place (one-byte characters of a flat string) and
     * through a UTF-16 copy (two-byte storage, ropes) give the same bytes:
     * the same characters in one-byte and in two-byte storage (a slice of
     * a two-byte string), as the format and as a %s argument, with results
     * below, at and beyond the size kept on the stack, to a string and to a
     * stream. */
    text("globalThis.rope = (unit, n) => { let s = ''; for (let i = 0; i < n; i++) s = s + unit; return s };"
         "globalThis.wide = (s) => (s + '\\u20ac').slice(0, s.length);"
         "globalThis.viaFile = (fmt, s) => { const f = std.tmpfile(); f.printf(fmt, s); f.seek(0, std.SEEK_SET);"
         " const back = f.readAsString(); f.close(); return back };"
         "0");
    // The doubled backslashes leave the escapes for the script to decode. The units cover one
    // UTF-8 byte (a), two (U+0080 is the first such code point, U+00FF the last that fits one-byte
    // storage), three (the euro sign) and four, where U+1F600 is a surrogate pair in the script's
    // string.
    const char *units[] = {"a", "\\u00e9", "\\u00ff", "\\u0080", "x\\u00e9", "\\u20ac", "\\u{1F600}"};
    for (const char *unit : units) {
        // The lengths gather round 128 and 256 because units differ in encoded size: "a" reaches
        // 256 bytes after 256 repeats, but U+00E9 already after 128. Zero covers the empty text.
        for (int n : {0, 1, 5, 126, 127, 128, 253, 254, 255, 256, 257, 600}) {
            std::string s = "'" + std::string(unit) + "'.repeat(" + std::to_string(n) + ")";
            std::string where = s;
            std::string check =
                "const flat = " + s + ", r = rope('" + unit + "', " + std::to_string(n) + "), w = wide(flat);"
                "[std.sprintf('%s', flat) === flat, std.sprintf('%s', r) === flat, std.sprintf('%s', w) === flat,"
                " std.sprintf(flat + '|%d', 7) === flat + '|7',"
                " std.sprintf(w + '|%d', 7) === flat + '|7', std.sprintf('<%s>%s', flat, w) === '<' + flat + '>' + flat,"
                " viaFile('%s', flat) === flat, viaFile('%s', w) === flat].join()";
            // The braces make the script a block, so its constants stay local and repeated runs
            // cannot clash over them. The block's value is its last expression, eight comparisons
            // joined by commas; where names the unit and length that failed.
            EXPECT_EQ(text(("{" + check + "}").c_str()), "true,true,true,true,true,true,true,true") << where;
        }
    }
}

TEST_F(SystemTest, ErrorsCarryErrno)
{
    std::string p = dir + "/f.txt";
    std::string make = "std.open('" + p + "', 'w').close(); 0";
    text(make.c_str());
    std::string bad = "try { std.open('" + p + "', 'rt') } catch (e) { e.errno + ':' + e.message }";
    // The mode 'rt' is refused with errno 22 (EINVAL), and the message has to be the system's own
    // text for that number, fetched here through Python.
    EXPECT_EQ(text(bad.c_str()), "22:" + shell("/usr/bin/python3 -c 'import os; print(os.strerror(22))'"));
    EXPECT_EQ(text("try { std.open('/nonexistent/x', 'r') } catch (e) { e.errno }"), "2");
    // The second close finds the FILE object already closed and reports errno 9 (EBADF).
    std::string twice = "const f = std.open('" + p + "', 'r'); f.close(); try { f.close() } catch (e) { e.errno }";
    EXPECT_EQ(text(twice.c_str()), "9");
    EXPECT_EQ(text("std.Error.ENOSYS"), "38");
    EXPECT_EQ(text("try { std.Error(1) } catch (e) { e.name }"), "TypeError");
}

TEST_F(SystemTest, FileObjects)
{
    std::string p = dir + "/ab.txt";
    FILE *f = fopen(p.c_str(), "w");
    fputs("a\nb", f);
    fclose(f);
    std::string lines = "const f = std.open('" + p + "', 'r'); const r = [f.getline(), f.getline(), f.getline()];"
                        "f.close(); JSON.stringify(r)";
    // The last line needs no newline to count: "a\nb" gives "a", then "b", and only the third call
    // gives null.
    EXPECT_EQ(text(lines.c_str()), "[\"a\",\"b\",null]");
    // A limit of 0 means no bytes, not no limit, so the result is an empty string although the
    // file has content.
    std::string none = "const g = std.open('" + p + "', 'r'); const s = g.readAsString(0); g.close(); JSON.stringify(s)";
    EXPECT_EQ(text(none.c_str()), "\"\"");
    // Offset 4 plus length 8 ends at 12, past the 10 bytes of the buffer, so the read must throw.
    // The finally clause closes the file either way.
    std::string overflow = "const h = std.open('" + p + "', 'r'); try { h.read(new ArrayBuffer(10), 4, 8) } "
                           "catch (e) { e.name + ': ' + e.message } finally { h.close() }";
    EXPECT_EQ(text(overflow.c_str()), "RangeError: read/write array buffer overflow");
    EXPECT_EQ(text("std.popen('echo hi', 'r').getline()"), "hi");
    // The seek to the start does two jobs: it brings back the text just written and separates
    // writing from reading, as C streams demand.
    EXPECT_EQ(text("const t = std.tmpfile(); t.puts('round trip'); t.seek(0, std.SEEK_SET); t.readAsString()"),
              "round trip");
    std::string sparse = dir + "/sparse";
    ASSERT_EQ(truncate((sparse).c_str(), 0), -1); /* not there yet */
    FILE *s = fopen(sparse.c_str(), "w");
    fclose(s);
    // Extending the file to 3 GiB (3221225472 bytes) takes no data blocks, yet puts the offset
    // used below inside the file.
    ASSERT_EQ(truncate(sparse.c_str(), 3LL << 30), 0);
    // 2147483653 is 2^31 + 5, so an offset cut to a signed 32-bit integer on the way in or out
    // would not come back the same.
    std::string seek = "const z = std.open('" + sparse + "', 'r'); z.seek(2147483653, std.SEEK_SET); const at = z.tell();"
                       "z.close(); at";
    EXPECT_EQ(text(seek.c_str()), "2147483653");
}

/* Lines of a regular file opened for reading come from a buffer read ahead;
 * every other method sees the stream as if the lines had been read one by
 * one. The same plans of calls on the same files opened "r" and "r+" (read
 * line by line from the stream) give the same answers, and the lines are
 * the file's. */
TEST_F(SystemTest, LinesReadAheadAnswerAsTheStream)
{
    text("globalThis.plan = function (path, mode, steps) {"
         "  const f = std.open(path, mode), out = [];"
         "  for (const op of steps) {"
         "    if (op === 'L') out.push(f.getline());"
         "    else if (op === 'A') { const all = []; let l; while ((l = f.getline()) !== null) all.push(l);"
         "      out.push(all.join('|')); }"
         "    else if (op === 'T') out.push(f.tell());"
         "    else if (op === 'E') out.push(f.eof());"
         "    else if (op === 'B') out.push(f.getByte());"
         "    else if (op === 'R') { const b = new ArrayBuffer(7), n = f.read(b, 0, 7);"
         "      out.push(n + ':' + Array.from(new Uint8Array(b, 0, n)).join(',')); }"
         "    else if (op === 'S') out.push(f.readAsString(10));"
         "    else if (op === '0') f.seek(0, std.SEEK_SET);"
         "    else if (op === '-') { try { f.seek(-3, std.SEEK_CUR); } catch (e) { out.push('seek ' + e.errno); } }"
         "  }"
         "  f.close(); return JSON.stringify(out); }; 0");
    // The first file has plain ASCII lines; the second has \r\n endings, whose \r stays part of
    // the line, and its only non-ASCII line at index 1500, after 16890 bytes of ASCII.
    std::string many, mixed;
    for (int i = 0; i < 2000; i++) {
        many += "line " + std::to_string(i) + " of the quick brown fox\n";
        mixed += i == 1500 ? "caf\xc3\xa9 \xe2\x82\xac\n" : "ascii " + std::to_string(i) + "\r\n";
    }
    // Cases include the empty file, a lone newline, and last lines with and without a newline. The
    // runs of z put the newline at the last byte of a 16384-byte block (16383 + 1) or just after
    // it, and 40000 x's make one line longer than two such blocks.
    const std::string files[] = {"", "\n", "a\nb", "a\nb\n", "\n\n\nlast", many, many + "tail", mixed,
                                 std::string(40000, 'x') + "\ny\n", std::string(16383, 'z') + "\n" + "w",
                                 std::string(16384, 'z') + "\n\n"};
    // Each letter is one step of plan(), so line reads alternate with tell, eof, byte and block
    // reads and seeks. Five lines followed by '-' on the empty file try to seek before its start,
    // and the errno caught there is part of the answer.
    const char *plans[] = {"AETLE0LLTBLR-LEAE", "LLLTLBRLSLEAEB0A", "LE0LTAE", "LLLLL-LLTAET"};
    int k = 0;
    for (const std::string &content : files) {
        std::string p = dir + "/lines" + std::to_string(k++);
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        for (const char *steps : plans) {
            // For "a\nb" and the plan LE0LTAE, the T comes after "a\n" was read again and must
            // answer 2, even if the read-ahead has already taken all 3 bytes from the file.
            std::string ahead = text(("plan('" + p + "', 'r', '" + steps + "')").c_str());
            std::string plain = text(("plan('" + p + "', 'r+', '" + steps + "')").c_str());
            EXPECT_EQ(ahead, plain) << "file " << k - 1 << ", plan " << steps;
        }
        /* Every line, kept past close and a collection, is the file's
         * (its text is UTF-8 of the basic plane, which CESU-8 leaves as it is). */
        std::string want;
        // Builds the expected lines independently of the script, each followed by a bar. A final
        // newline adds no empty line: "a\nb\n" and "a\nb" both give "a|b|", a lone newline gives
        // "|" and an empty file gives nothing.
        for (size_t at = 0; at < content.size();) {
            size_t nl = content.find('\n', at);
            want += content.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "|";
            at = nl == std::string::npos ? content.size() : nl + 1;
        }
        std::string kept = "(() => { const f = std.open('" + p + "', 'r'), all = []; let l;"
                           " while ((l = f.getline()) !== null) all.push(l); f.close(); std.gc();"
                           " return all.map((s) => s + '|').join(''); })()";
        EXPECT_EQ(text(kept.c_str()), want) << "file " << k - 1;
    }
}

TEST_F(SystemTest, EnvironmentAndOs)
{
    setenv("JOVSCRIPT_TEST_VAR", "value 1", 1);
    unsetenv("JOVSCRIPT_TEST_UNSET");
    EXPECT_EQ(text("std.getenv('JOVSCRIPT_TEST_UNSET')"), "undefined");
    EXPECT_EQ(text("std.getenv('JOVSCRIPT_TEST_VAR')"), "value 1");
    EXPECT_EQ(text("String(std.urlGet)"), "undefined");
    // Unlike std.open, which throws, the os calls return the negated errno: -2 is ENOENT. Calls
    // that also carry a result, such as stat, return it in a pair with the error second.
    EXPECT_EQ(text("os.open('/nonexistent/x', os.O_RDONLY)"), "-2");
    std::string p = dir + "/five";
    // The write goes through the typed array's buffer with an offset and a length, and returns the
    // number of bytes written.
    std::string create = "const fd = os.open('" + p + "', os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644);"
                         "const n = os.write(fd, new Uint8Array([1,2,3,4,5]).buffer, 0, 5); os.close(fd); n";
    EXPECT_EQ(text(create.c_str()), "5");
    EXPECT_EQ(shell("stat -c %s " + p), "5");
    std::string statJs = "const [st, err] = os.stat('" + p + "'); [st.size, st.mode, st.ino, st.nlink, st.uid, st.gid,"
                         " st.mtime, err].join()";
    // Python's st_mtime has a fraction, which int() cuts off; the whole line then has to match the
    // script's joined fields, with 0 standing for no error.
    std::string py = shell("/usr/bin/python3 -c \"import os; s = os.stat('" + p +
                           "'); print(','.join(map(str, [s.st_size, s.st_mode, s.st_ino, s.st_nlink, s.st_uid, "
                           "s.st_gid, int(s.st_mtime), 0])))\"");
    EXPECT_EQ(text(statJs.c_str()), py);
    EXPECT_EQ(text("JSON.stringify(os.stat('/nonexistent/x'))"), "[null,-2]");
    std::string folder = dir + "/d";
    mkdir(folder.c_str(), 0755);
    fclose(fopen((folder + "/a").c_str(), "w"));
    fclose(fopen((folder + "/b").c_str(), "w"));
    std::string rd = "JSON.stringify(os.readdir('" + folder + "'))";
    // readdir(3) promises no order for the entries, so the fixed order expected here has to come
    // from os.readdir itself.
    EXPECT_EQ(text(rd.c_str()), "[[\".\",\"..\",\"a\",\"b\"],0]");
    EXPECT_EQ(text("JSON.stringify(os.readdir('/nonexistent/x'))"), "[[],-2]");
    // utimes takes milliseconds, while stat reports seconds: 4102444800000 becomes 4102444800, a
    // time beyond the signed 32-bit range.
    std::string ut = "os.utimes('" + p + "', 4102444800000, 4102444800000)";
    EXPECT_EQ(text(ut.c_str()), "0");
    EXPECT_EQ(shell("stat -c %Y " + p), "4102444800");
    EXPECT_EQ(text("try { os.signal(64, () => 1) } catch (e) { e.name + ': ' + e.message }"),
              "RangeError: invalid signal number");
    EXPECT_EQ(text("os.platform"), "linux");
    EXPECT_EQ(text("os.getcwd()[0]"), shell("/usr/bin/python3 -c 'import os; print(os.getcwd())'"));
    EXPECT_EQ(text("os.realpath('/tmp/../tmp/.')[0]"),
              shell("/usr/bin/python3 -c 'import os; print(os.path.realpath(\"/tmp/../tmp/.\"))'"));
}

/* Open descriptors of the process. */
int openDescriptors()
{
    // The count includes the "." and ".." entries and the descriptor opendir itself holds, so only
    // the difference between two calls means anything. It is 0 if the directory cannot be opened.
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        count++;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

// User plus system time of the whole process, all threads included. Time spent asleep does not
// count, which lets a caller tell waiting from spinning.
double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           (double)usage.ru_stime.tv_usec / 1e6;
}

TEST_F(SystemTest, StdModuleSurface)
{
    // Each row records its own source line, so a failure in the shared loop below points to the
    // script at fault. The unsigned rows differ by width: %u wraps -1 to 2^32 - 1 = 4294967295,
    // while %llu refuses it with a RangeError.
    struct Row {
        int line;
        const char *script;
        const char *expected;
    } rows[] = {
        {__LINE__, "std.sprintf('%d-%s', 5, 'x')", "5-x"},
        {__LINE__, "try { std.sprintf('%d-%s', 5) } catch (e) { e.name + ': ' + e.message }",
         "RangeError: invalid arguments"},
        /* %c takes the first code point of a string, or a number. */
        {__LINE__, "std.sprintf('%c%c%c', 'xyz', 66, '\\u{1F600}!') === 'xB\\u{1F600}'", "true"},
        {__LINE__, "std.sprintf('[%5s|%-4d|%u]', 'ab', 7, -1)", "[   ab|7   |4294967295]"},
        {__LINE__, "std.sprintf('%lld %llu', -5000000000, 5000000000)", "-5000000000 5000000000"},
        {__LINE__, "try { std.sprintf('%llu', -1) } catch (e) { e.name }", "RangeError"},
        {__LINE__, "std.sprintf('%.3f:%s', 1/3, {toString() { return 'o' }})", "0.333:o"},
        {__LINE__, "std.sprintf()", ""},
        /* Errno Errors: a class refused without new; its instances are Errors. */
        {__LINE__, "const e = new std.Error(2); [e instanceof Error, e.errno, e.message].join()",
         "true,2,No such file or directory"},
        {__LINE__, "std.Error.strerror(13)", "Permission denied"},
        {__LINE__, "[std.Error.EINVAL, std.Error.EIO, std.Error.EACCES, std.Error.EEXIST, std.Error.ENOSPC,"
                   " std.Error.EBUSY, std.Error.ENOENT, std.Error.EPERM, std.Error.EPIPE, std.Error.EBADF].join()",
         "22,5,13,17,28,16,2,1,32,9"},
        /* The standard streams are FILE objects that a finaliser never closes. */
        {__LINE__, "[std.in.fileno(), std.out.fileno(), std.err.fileno()].join()", "0,1,2"},
        {__LINE__, "try { std.out.tell.call({}) } catch (e) { e.name }", "TypeError"},
        {__LINE__, "try { std.loadScript('/nonexistent/x.js') } catch (e) { e.name + ': ' + e.message }",
         "ReferenceError: could not load '/nonexistent/x.js'"},
        {__LINE__, "try { std.loadScript('/tmp') } catch (e) { e.message }", "could not load '/tmp'"},
        {__LINE__, "std.evalScript('6 * 7')", "42"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(text(row.script), row.expected) << "line " << row.line;
    }
    std::string script = dir + "/s.js";
    FILE *f = fopen(script.c_str(), "w");
    fputs("globalThis.loaded = 'yes'; 3 * 5", f);
    fclose(f);
    // loadScript returns the value of the script's last expression, 3 * 5, and the script's global
    // is visible afterwards, hence "15yes".
    EXPECT_EQ(text(("std.loadScript('" + script + "') + loaded").c_str()), "15yes");
    // puts writes each of its arguments with nothing in between. The output goes through std.out
    // and through the module's own printf and puts, and must appear in call order.
    EXPECT_EQ(captureStdout([&] { text("std.out.puts('a', 1); std.out.flush(); std.printf('%d|', 2); std.puts('z')"); }),
              "a12|z");
}

TEST_F(SystemTest, UnclosedFilesCloseWhenCollected)
{
    std::string p = dir + "/many";
    fclose(fopen(p.c_str(), "w"));
    // Taken after the file has been created and closed, so the difference below reflects only what
    // the loop leaves open.
    int before = openDescriptors();
    std::string loop = "for (let i = 0; i < 3000; i++) std.open('" + p + "', 'r'); std.gc(); 0";
    text(loop.c_str());
    // None of the 3000 files is closed by the script, so they can only be closed as their objects
    // are finalised. The bound is 100 rather than 0 since a collection need not reclaim every
    // object at once.
    EXPECT_LT(openDescriptors() - before, 100);
}

TEST_F(SystemTest, RealpathOfMissingPathIsLexical)
{
    // Worked out as text, since the path does not exist: the double slash collapses, "such/.."
    // cancels, "." is dropped, and no/x/y remains under dir.
    std::string missing = dir + "/no//such/../x/./y";
    std::string js = "JSON.stringify(os.realpath('" + missing + "'))";
    EXPECT_EQ(text(js.c_str()), "[\"" + dir + "/no/x/y\",0]");
    // A relative path that does not exist is joined to the working directory and then shortened in
    // the same way, which is what Python's abspath does.
    EXPECT_EQ(text("os.realpath('nosuch-jovscript/a/..')[0]"),
              shell("/usr/bin/python3 -c 'import os; print(os.path.abspath(\"nosuch-jovscript/a/..\"))'"));
    EXPECT_EQ(text("JSON.stringify(os.readlink('/nonexistent/x'))"), "[\"\",-2]");
}

TEST_F(SystemTest, DescriptorHandlers)
{
    /* A read handler runs when its pipe has data, one handler per poll;
     * null removes it and the provider leaves once nothing is pending. */
    text("globalThis.log = []; const [r, w] = os.pipe(); globalThis.r = r; globalThis.w = w;"
         "os.setReadHandler(r, () => { const b = new Uint8Array(8); const n = os.read(r, b.buffer, 0, 8);"
         "  log.push('read ' + n) });"
         "os.setWriteHandler(w, () => { log.push('write'); os.setWriteHandler(w, null) }); 0");
    EXPECT_EQ(JovJSContext_step(context), 1); /* the write handler: the pipe is writable */
    EXPECT_EQ(text("log.join()"), "write");
    EXPECT_EQ(JovJSContext_step(context), 0); /* nothing to read yet */
    // The three bytes make the pipe readable, so the next step runs the read handler that had
    // nothing to do in the step before.
    text("os.write(w, new Uint8Array([1, 2, 3]).buffer, 0, 3)");
    JovJSContext_step(context);
    EXPECT_EQ(text("log.join()"), "write,read 3");
    EXPECT_EQ(text("try { os.setReadHandler(r, 5) } catch (e) { e.name }"), "TypeError");
    // The byte written here makes the pipe readable with no read handler set, so the log must stay
    // unchanged after the step.
    text("os.setReadHandler(r, null); os.write(w, new Uint8Array([4]).buffer, 0, 1)");
    JovJSContext_step(context);
    EXPECT_EQ(text("log.join()"), "write,read 3");
    EXPECT_EQ(JovJSContext_loop(context), 0); /* nothing left: the loop ends */
    text("os.close(r); os.close(w)");
}

TEST_F(SystemTest, LoopSleepsUntilADescriptorIsReady)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The handler collects data until read returns 0, which happens once the writing end is
    // closed, and then removes itself. Without that removal the loop would never run out of things
    // to wait for.
    std::string script = "globalThis.got = ''; os.setReadHandler(" + std::to_string(fds[0]) +
                         ", () => { const b = new Uint8Array(16); const n = os.read(" + std::to_string(fds[0]) +
                         ", b.buffer, 0, 16); if (n <= 0) { os.setReadHandler(" + std::to_string(fds[0]) +
                         ", null); return } got += String.fromCharCode(...b.subarray(0, n)) }); 0";
    text(script.c_str());
    // The delay lets the loop start with nothing to read, so it has to wait for the descriptor.
    // Closing the writing end after the data is what delivers the end of file to the handler.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)!write(fds[1], "late", 4);
        close(fds[1]);
    });
    double cpu = cpuSeconds();
    EXPECT_EQ(JovJSContext_loop(context), 0);
    cpu = cpuSeconds() - cpu;
    writer.join();
    // Closed only after the loop has ended, when the handler no longer watches this descriptor.
    close(fds[0]);
    EXPECT_EQ(text("got"), "late");
    /* Waiting 400 ms in a spin would cost about as much CPU time. */
    EXPECT_LT(cpu, 0.2);
}

TEST_F(SystemTest, LoopRunsSignalHandlers)
{
    /* Only a signal handler keeps the loop; the signal wakes it, the handler
     * removes itself and the loop ends. */
    text("globalThis.caught = 0; os.signal(os.SIGUSR2, () => { caught++; os.signal(os.SIGUSR2, null) }); 0");
    // kill addresses the process rather than a thread, so the signal may be delivered on either
    // thread and must still wake the loop.
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGUSR2);
    });
    EXPECT_EQ(JovJSContext_loop(context), 0);
    sender.join();
    EXPECT_EQ(text("caught"), "1");
}

TEST_F(SystemTest, SignalHandlerIgnoredWithUndefined)
{
    text("os.signal(os.SIGUSR1, undefined); 0");
    // The default action of SIGUSR1 ends the process, so reaching the next line already shows that
    // the disposition changed.
    kill(getpid(), SIGUSR1);
    EXPECT_EQ(text("1 + 1"), "2"); /* still alive: the signal is ignored */
    struct sigaction action;
    sigaction(SIGUSR1, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    // Signal dispositions belong to the process, not to the context, so the default is put back
    // for the tests that follow.
    signal(SIGUSR1, SIG_DFL);
}

TEST_F(SystemTest, FileSystemCalls)
{
    std::string d = dir + "/sub";
    // The order matters: the link is renamed and removed before its directory, since a directory
    // must be empty to go. The link's target does not exist, so lstat succeeds only by looking at
    // the link itself. The last remove finds nothing and gives -2.
    std::string script = "const d = '" + d + "'; const r = [os.mkdir(d, 0o755), os.symlink('target', d + '/l'),"
                         " os.readlink(d + '/l')[0], os.rename(d + '/l', d + '/m'), os.lstat(d + '/m')[1],"
                         " os.remove(d + '/m'), os.remove(d), os.remove(d)]; r.join()";
    EXPECT_EQ(text(script.c_str()), "0,0,target,0,0,0,0,-2");
    EXPECT_EQ(text("const [pr, pw] = os.pipe(); os.write(pw, new Uint8Array([7]).buffer, 0, 1);"
                   "const pb = new Uint8Array(1); os.read(pr, pb.buffer, 0, 1); os.close(pr); os.close(pw); pb[0]"),
              "7");
}

TEST_F(SystemTest, OsTimersOnePerPoll)
{
    text("globalThis.order = []; globalThis.late = os.setTimeout(() => order.push(20), 20);"
         "os.setTimeout(() => order.push(10), 10);"
         "const gone = os.setTimeout(() => order.push('x'), 1); os.clearTimeout(gone); 0");
    // After 40 ms both remaining timers are overdue, so the steps below show the choice between
    // them: one callback per step, the earlier deadline first, although the 20 ms timer was set
    // first. The cleared timer, due after 1 ms, would have come before both.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    JovJSContext_step(context);
    EXPECT_EQ(text("order.join()"), "10");
    JovJSContext_step(context);
    EXPECT_EQ(text("order.join()"), "10,20");
    // The timer behind this handle has already fired; clearing it again must neither throw nor
    // change anything.
    EXPECT_EQ(text("os.clearTimeout(late); order.length"), "2");
    EXPECT_EQ(text("try { os.clearTimeout({}) } catch (e) { e.name }"), "TypeError");
}

TEST_F(SystemTest, SigintInterruptsEvalScript)
{
#if defined(__SANITIZE_THREAD__)
    /* ThreadSanitizer holds a signal back until the thread calls into its
     * runtime, which the interrupted loop never does: the test would hang. */
    GTEST_SKIP() << "signals are delayed under ThreadSanitizer";
#endif
    text("os.signal(os.SIGINT, () => { globalThis.handled = true }); 0");
    // The script below never returns by itself, so the signal has to come from another thread. The
    // pause gives the evaluation time to enter its loop.
    std::thread killer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGINT);
    });
    // While evalScript spins, no poll can run the script's signal handler. The signal instead
    // stops the evaluation with an InternalError, which the surrounding script can catch.
    EXPECT_EQ(text("try { std.evalScript('for(;;);'); 'ran out' } catch (e) { e.name + ': ' + e.message }"),
              "InternalError: interrupted");
    killer.join();
    /* The process goes on; a later SIGINT reaches the handler through the poll. */
    kill(getpid(), SIGINT);
    // Steps until the handler has run, at most 100 times, so a lost signal fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 100 && text("globalThis.handled === true") != "true"; i++) {
        JovJSContext_step(context);
    }
    EXPECT_EQ(text("globalThis.handled === true"), "true");
    text("os.signal(os.SIGINT, null); 0");
}

TEST_F(SystemTest, WorkersInheritTheFeature)
{
    ASSERT_EQ(JovJSContext_register(context, "worker"), 0);
    std::string file = dir + "/w.js";
    FILE *f = fopen(file.c_str(), "w");
    // The worker runs this as a module with a static import, so it posts a message only if "std"
    // resolves in its own context.
    fputs("import * as std from 'std'; postMessage(typeof std.sprintf);", f);
    fclose(f);
    std::string start = "globalThis.got = []; globalThis.w = new Worker('" + file +
                        "'); w.onmessage = (e) => got.push(e.data); 0";
    text(start.c_str());
    // The message comes from another thread, so steps alternate with 1 ms pauses until it arrives.
    // The limit of 5000 rounds turns a silent worker into a failure.
    for (int i = 0; i < 5000 && text("got.length") == "0"; i++) {
        JovJSContext_step(context);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(text("got[0]"), "function");
    text("w.terminate()");

    /* A parent without the feature: the worker cannot import "std". */
    JovJSRuntime *plain = JovJSRuntime_create();
    // This context lives in a runtime of its own and registers only "worker", so the same worker
    // file has no "std" to inherit.
    JovJSContext *parent = JovJSContext_create(plain, nullptr);
    ASSERT_EQ(JovJSContext_register(parent, "worker"), 0);
    std::string start2 = "globalThis.got = []; globalThis.w = new Worker('" + file +
                         "'); w.onmessage = (e) => got.push(e.data); 0";
    // Whatever is printed to standard output during these steps is captured and dropped.
    captureStdout([&] {
        JovJSValue_release(JovJSContext_eval(parent, start2.c_str(), -1, "p.js", 0));
        // The absence of a message can only be shown by waiting, so this loop runs all 300 rounds
        // with no early exit.
        for (int i = 0; i < 300; i++) {
            JovJSContext_step(parent);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(text("got.length", parent), "0");
    JovJSValue_release(JovJSContext_eval(parent, "w.terminate()", -1, "p.js", 0));
    // The context goes before the runtime it was created in.
    JovJSContext_release(parent);
    JovJSRuntime_release(plain);
    // Terminated workers end in their own time. The count takes no context, so it covers the
    // workers of both parents; the wait is bounded and lets their threads finish before the
    // fixture is torn down.
    for (int i = 0; i < 5000 && JovJSWorker_liveThreads() > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace
