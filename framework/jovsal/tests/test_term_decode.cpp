// The console terminal over pipes: the escape-sequence recogniser and UTF-8
// decoding of the byte queue, no key lost in a burst, the time-out rules,
// and the escape sequences of styling, cursor and clearing on a terminal
// stream (and none on a file).
#include "jovsal.h"
#include "term_internal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Drives a terminal object through pipes instead of a real console, so the exact bytes going in
// and out can be compared. For input, decode writes chunks into a Pipe and collects the key codes
// that JovTerm_readEvent returns; for output, a test calls the terminal and collects what arrived
// with drain. Writing and reading share one thread, so whatever is written before the next read
// has to fit in the pipe. A pipe is not a terminal, so tests that expect escape sequences switch
// the capabilities on first.
struct Pipe {
    int r = -1;
    int w = -1;
    Pipe() { JovPosixIO_pipe(&r, &w); }
    ~Pipe()
    {
        JovPosixIO_close(r);
        JovPosixIO_close(w);
    }
    void put(const std::string &bytes) { JovPosixIO_writeBlocking(w, bytes.data(), (int32_t)bytes.size()); }
    std::string drain()
    {
        std::string out;
        struct pollfd entry = {r, POLLIN, 0};
        char chunk[4096];
        // The zero time-out ends the loop once the pipe is empty; a plain read would block there
        // while the write end is open.
        while (poll(&entry, 1, 0) == 1) {
            int n = JovPosixIO_read(r, chunk, sizeof chunk);
            // poll also reports a closed write end, where read gives 0; without this exit the loop
            // would spin.
            if (n <= 0) {
                break;
            }
            out.append(chunk, (size_t)n);
        }
        return out;
    }
};

/* Every key code decoded from the bytes, written in the given chunks. */
std::vector<int32_t> decode(const std::vector<std::string> &chunks, JovTerm **keep = nullptr)
{
    // Closed on return, after the release below. A terminal handed out through keep outlives its
    // input, so the caller can query its stored state but not read more keys.
    Pipe input;
    JovTerm *term = jovterm_createWith(input.r, -1, -1);
    std::vector<int32_t> codes;
    for (const auto &chunk : chunks) {
        input.put(chunk);
        // Runs until 20 ms pass without a key, so each later chunk arrives after a time-out. A
        // sequence split over two chunks must therefore survive a null result.
        while (JovTermEvent *event = JovTerm_readEvent(term, 20)) {
            codes.push_back(event->code);
        }
    }
    // With keep set, ownership passes to the caller, who must release the terminal.
    if (keep != nullptr) {
        *keep = term;
    } else {
        JovTerm_release(term);
    }
    return codes;
}

} // namespace

TEST(TermDecode, Sequences)
{
    struct Case {
        const char *why;
        // Literals are split where a hex digit follows an escape: "\x1bD" would be read as one hex
        // number. A trailing letter such as z or q shows that decoding is back to plain keys after
        // the ignored sequence.
        std::string bytes;
        // Special keys lie above 0x10FFFF, so they cannot collide with a Unicode character. Ctrl
        // adds 0x40 and Alt 0x80 to the plain key: Right is 0x110025, Ctrl-Right 0x110065; Left is
        // 0x110026, Alt-Left 0x1100A6. Alt with a letter is 0x110080 plus its place in the
        // alphabet, whatever its case: x is 24, giving 0x110098.
        std::vector<int32_t> codes;
    } cases[] = {
        {"Ctrl-Right", "\x1b[1;5C", {0x110065}},
        {"Delete", "\x1b[3~", {0x110022}},
        {"Page Up gives nothing", "\x1b[5~", {}},
        {"ESC ESC is Escape", "\x1b\x1b", {27}},
        {"Alt-x", "\x1bx", {0x110098}},
        {"Alt-D from a capital", "\x1b" "D", {0x110084}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0x110023, 0x110024, 0x110025, 0x110026}},
        {"Alt-Left", "\x1b[1;3D", {0x1100A6}},
        {"Ctrl-Delete", "\x1b[3;5~", {0x110062}},
        {"leading ; keeps the first number 1", "\x1b[;5C", {0x110065}},
        {"Home and End, both forms", "\x1b[H\x1b[F\x1bOH\x1bOF", {0x110020, 0x110021, 0x110020, 0x110021}},
        {"SS3 other keys are dropped", "\x1bOPz", {'z'}},
        {"SS2 drops one", "\x1bNqz", {'z'}},
        {"Alt-Backspace", "\x1b\x7f", {0x1100A7}},
        {"control string swallowed", "\x1b]0;title\x07\x1b\\a", {'a'}},
        {"ESC inside a control string", "\x1bPab\x1bxcd\x1b\\e", {'e'}},
        {"over-long sequence ignored", "\x1b[" + std::string(40, '1') + "Ab", {'b'}},
        {"unknown final ignored", "\x1b[2Jq", {'q'}},
        {"CSI abandoned by a control byte", "\x1b[1\x01" "b", {'b'}},
        {"two-byte UTF-8", "\xc3\xa9", {0xE9}},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", {0x1F600}},
        {"encoded surrogate gives U+FFFD", "\xed\xa0\x80", {0xFFFD}},
        {"stray byte keeps its value", "\xff" "a", {0xFF, 'a'}},
        {"controls are keys", "\x01\x03\x7f", {1, 3, 127}},
    };
    // Each case gets a new terminal, so an unfinished sequence cannot leak into the next one.
    for (const auto &c : cases) {
        EXPECT_EQ(decode({c.bytes}), c.codes) << c.why;
    }
}

TEST(TermDecode, CursorReportAndCharacters)
{
    JovTerm *term = nullptr;
    auto codes = decode({"\x1b[12;40R", "a", "\xc3\xa9"}, &term);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], JOVTERM_KEY_CURSOR_REPORT);
    // The report gives the row first, then the column, and both are kept as sent, with no shift to
    // a zero base.
    EXPECT_EQ(JovTerm_getCursorY(term), 12);
    EXPECT_EQ(JovTerm_getCursorX(term), 40);
    JovTerm_release(term);

    // The character field carries ASCII codes only.
    Pipe input;
    term = jovterm_createWith(input.r, -1, -1);
    input.put("a\xc3\xa9\x1b[C");
    int32_t characters[3];
    for (int32_t &character : characters) {
        JovTermEvent *event = JovTerm_readEvent(term, 100);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->type, JOVTERM_EVENT_KEY);
        character = event->character;
    }
    EXPECT_EQ(characters[0], 'a');
    EXPECT_EQ(characters[1], -253);
    EXPECT_EQ(characters[2], -253);
    JovTerm_release(term);
}

TEST(TermDecode, SplitSequencesWaitForTheirRest)
{
    // The euro sign is cut after two of its three bytes: 0x2000 + 0x80 + 0x2C = 0x20AC once the
    // last one arrives.
    EXPECT_EQ(decode({"\xe2\x82", "\xac"}), std::vector<int32_t>{0x20AC});
    EXPECT_EQ(decode({"\x1b[1;", "5C"}), std::vector<int32_t>{0x110065});
    // One Escape, not two: a lone ESC must stay pending over the time-out, because the next byte
    // decides its meaning.
    EXPECT_EQ(decode({"\x1b", "\x1b"}), std::vector<int32_t>{27});
}

TEST(TermDecode, NoKeyLostInABurst)
{
    // Far more than the 8-event ring and the 256-byte queue at once.
    std::string paste;
    // Built alongside the paste, so a lost, doubled or swapped key shows up as a difference. Ten
    // keys take 13 bytes, so the 2000 keys make 2600 bytes, all written before the first read.
    std::vector<int32_t> want;
    for (int i = 0; i < 2000; i++) {
        if (i % 10 == 9) {
            paste += "\x1b[C";
            want.push_back(JOVTERM_KEY_RIGHT);
        } else if (i % 10 == 5) {
            paste += "\xc3\xa9";
            want.push_back(0xE9);
        } else {
            paste += (char)('a' + i % 26);
            want.push_back('a' + i % 26);
        }
    }
    EXPECT_EQ(decode({paste}), want);
}

TEST(TermDecode, TimeOuts)
{
    Pipe input;
    JovTerm *term = jovterm_createWith(input.r, -1, -1);
    int64_t before = Jtime_ticksms();
    EXPECT_EQ(JovTerm_readEvent(term, 0), nullptr);
    EXPECT_EQ(JovTerm_readEvent(term, 30), nullptr);
    int64_t waited = Jtime_ticksms() - before;
    // One millisecond less than asked leaves room for tick rounding; the wide upper limit
    // tolerates a busy machine.
    EXPECT_GE(waited, 29);
    EXPECT_LT(waited, 1000);
    // A zero time-out must still look at the input, not just at keys decoded earlier.
    input.put("k");
    usleep(10000);
    JovTermEvent *event = JovTerm_readEvent(term, 0); // already available
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->code, 'k');
    // End of input: no waiting without limit on a closed stream.
    JovPosixIO_close(input.w);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another descriptor.
    input.w = -1;
    // Here -1 means no time limit, so a terminal that missed the end of input would hang the test.
    EXPECT_EQ(JovTerm_readEvent(term, -1), nullptr);
    JovTerm_release(term);
    EXPECT_EQ(JovTerm_readEvent(nullptr, 0), nullptr);
}

TEST(TermOutput, EscapeSequencesOnATerminal)
{
    Pipe out;
    JovTerm *term = jovterm_createWith(-1, out.w, -1);
    // Forces the capabilities of the output stream; without them the styling calls succeed but
    // write nothing to a pipe.
    jovterm_setCapabilities(term, JOVTERM_CAP_ALL, 0);
    struct Case {
        const char *why;
        // Lambdas without captures convert to this plain pointer. Success is 0 even when nothing
        // is written, so the newline case maps its byte count of 2 to 0.
        int (*call)(JovTerm *);
        std::string bytes;
    } cases[] = {
        {"red on blue", [](JovTerm *t) { return JovTerm_setColor(t, 8, 11); }, "\x1b[31m\x1b[44m"},
        {"index 2 writes nothing", [](JovTerm *t) { return JovTerm_setColor(t, 2, 0); }, ""},
        {"both 0: nothing", [](JovTerm *t) { return JovTerm_setColor(t, 0, 0); }, ""},
        {"bright cyan background", [](JovTerm *t) { return JovTerm_setColor(t, 0, 21); }, "\x1b[106m"},
        {"reset colours", JovTerm_resetColor, "\x1b[39m\x1b[49m"},
        {"bold", [](JovTerm *t) { return JovTerm_setTextWeight(t, 7); }, "\x1b[1m"},
        {"weight 0", [](JovTerm *t) { return JovTerm_setTextWeight(t, 0); }, ""},
        {"weight 10", [](JovTerm *t) { return JovTerm_setTextWeight(t, 10); }, ""},
        {"normal", [](JovTerm *t) { return JovTerm_setTextWeight(t, 4); }, "\x1b[22m"},
        {"light", [](JovTerm *t) { return JovTerm_setTextWeight(t, 2); }, "\x1b[2m"},
        {"italic on", [](JovTerm *t) { return JovTerm_setTextAttribute(t, 1, 1); }, "\x1b[3m"},
        {"underline off", [](JovTerm *t) { return JovTerm_setTextAttribute(t, 2, 0); }, "\x1b[24m"},
        {"strike on", [](JovTerm *t) { return JovTerm_setTextAttribute(t, 6, 1); }, "\x1b[9m"},
        {"reset style", JovTerm_resetStyle, "\x1b[0m"},
        {"clear from column 12", [](JovTerm *t) { return JovTerm_clearLine(t, 12); },
         "\x1b" "7\r\x1b[12C\x1b[0K\x1b" "8"},
        {"clear the row", [](JovTerm *t) { return JovTerm_clearLine(t, 0); }, "\x1b[2K"},
        {"clear from the cursor", [](JovTerm *t) { return JovTerm_clearLine(t, -1); }, "\x1b[0K"},
        {"column 0", [](JovTerm *t) { return JovTerm_setCursorX(t, 0); }, "\r"},
        {"column 5", [](JovTerm *t) { return JovTerm_setCursorX(t, 5); }, "\r\x1b[5C"},
        {"column clamped", [](JovTerm *t) { return JovTerm_setCursorX(t, 123456); }, "\r\x1b[9999C"},
        {"hide cursor", [](JovTerm *t) { return JovTerm_setCursorVisibility(t, 0); }, "\x1b[?25l"},
        {"clear screen", JovTerm_clearScreen, "\x1b[H\x1b[2J"},
        {"bell", JovTerm_bell, "\a"},
        {"save cursor", JovTerm_saveCursor, "\x1b" "7"},
        {"restore cursor", JovTerm_restoreCursor, "\x1b" "8"},
        {"newline on a terminal", [](JovTerm *t) { return JovTerm_newline(t) == 2 ? 0 : -1; }, "\r\n"},
    };
    // All cases share one terminal and their order matters: restoring the cursor needs the save
    // just before it. Draining after each call also proves that its bytes were not held back.
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(term), 0) << c.why;
        EXPECT_EQ(out.drain(), c.bytes) << c.why;
    }
    EXPECT_EQ(JovTerm_restoreCursor(term), -1); // nothing saved any more
    JovTerm_release(term);
}

TEST(TermOutput, PlainOnAFile)
{
    Pipe out;
    Pipe err;
    JovTerm *term = jovterm_createWith(-1, out.w, err.w); // pipes are not terminals
    EXPECT_EQ(JovTerm_isTerminal(term, JOVTERM_STREAM_STDOUT), 0);
    EXPECT_EQ(JovTerm_setColor(term, 8, 11), 0);
    EXPECT_EQ(JovTerm_setTextWeight(term, 7), 0);
    EXPECT_EQ(JovTerm_resetStyle(term), 0);
    EXPECT_EQ(JovTerm_write(term, "abc", 3), 3);
    // The result counts the three bytes of "7-x" without the newline. The next call likewise
    // returns 2 for one two-byte character.
    EXPECT_EQ(JovTerm_printlnf(term, "%d-%s", 7, "x"), 3);
    EXPECT_EQ(JovTerm_putln(term, "\xc3\xbc"), 2);
    // Lines end in a bare newline here, where a terminal gets "\r\n".
    EXPECT_EQ(out.drain(), "abc7-x\n\xc3\xbc\n");
    // Output selection.
    EXPECT_EQ(JovTerm_getOutput(term), 3);
    EXPECT_EQ(JovTerm_setOutput(term, 4), 4);
    EXPECT_EQ(JovTerm_put(term, "to err"), 6);
    EXPECT_EQ(err.drain(), "to err");
    EXPECT_EQ(JovTerm_isOutput(term, err.w), 1);
    EXPECT_EQ(JovTerm_isOutput(term, 99), 0);
    EXPECT_EQ(JovTerm_setOutput(term, 0), 0);
    EXPECT_EQ(JovTerm_write(term, "x", 1), -1);
    JovTerm_release(term);

    JovTerm *noErr = jovterm_createWith(-1, out.w, -1);
    // The result is the selection in force afterwards, so 3 means that standard output stayed
    // selected.
    EXPECT_EQ(JovTerm_setOutput(noErr, 4), 3); // a missing stream is not selected
    EXPECT_EQ(JovTerm_isValid(noErr, JOVTERM_STREAM_STDERR), 0);
    EXPECT_EQ(JovTerm_isValid(noErr, JOVTERM_STREAM_CURRENT), 1);
    JovTerm_release(noErr);
    EXPECT_EQ(JovTerm_getWidth(nullptr), -1);
}

TEST(TermOutput, StyledWriteArrivesWhole)
{
    Pipe out;
    Pipe err;
    JovTerm *term = jovterm_createWith(-1, out.w, err.w);
    jovterm_setCapabilities(term, 0, JOVTERM_CAP_ALL);
    // The bracket directs output to standard error by itself, with no JovTerm_setOutput call.
    ASSERT_EQ(JovTerm_beginWrite(term, JOVTERM_STREAM_STDERR), 0);
    // Foreground index 13 becomes code 36, as 8 became 31 above: the index plus 23. The 0 leaves
    // the background alone.
    JovTerm_setColor(term, 13, 0);
    JovTerm_write(term, "part one ", 9);
    JovTerm_printf(term, "%s", "part two");
    EXPECT_EQ(err.drain(), ""); // nothing leaves before the end of the bracket
    EXPECT_EQ(JovTerm_endWrite(term), 0);
    EXPECT_EQ(err.drain(), "\x1b[36mpart one part two");
    EXPECT_EQ(out.drain(), "");
    EXPECT_EQ(JovTerm_endWrite(term), -1); // not in a styled write
    JovTerm_release(term);
}

TEST(TermOutput, DefaultTerminal)
{
    JovTerm *term = JovTerm_default();
    ASSERT_NE(term, nullptr);
    // Repeated calls share one object, so this test does not release it.
    EXPECT_EQ(JovTerm_default(), term);
    EXPECT_EQ(JovTerm_isDefault(term), 1);
    EXPECT_EQ(JovTerm_isParent(term), 0);
    EXPECT_STREQ(JovClassPrototype_getName(JovTerm_prototype()), "JovTerm");
    EXPECT_EQ(JovTerm_resized(term), 0);
}
