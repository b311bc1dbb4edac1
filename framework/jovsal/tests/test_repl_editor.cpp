// The line editor on a pty: editing keys, word motions, transposition,
// non-ASCII input, statuses, the width event, and the terminal settings put
// back when the editor goes.
#include "jovsal.h"
#include "term_internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair standing in for a user's terminal: bytes written to the master arrive as
// input on the slave, and what the editor draws on the slave is read back from the master. The
// object owns both descriptors.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty(int columns)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt have run on the master.
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        struct winsize size = {};
        size.ws_col = (unsigned short)columns;
        size.ws_row = 5;
        // The size belongs to the pair, so setting it on the master changes what the slave reports
        // too.
        ioctl(master, TIOCSWINSZ, &size);
    }
    ~Pty()
    {
        close(slave);
        close(master);
    }
    void type(const std::string &keys) { JovPosixIO_writeBlocking(master, keys.data(), (int32_t)keys.size()); }
    std::string drain()
    {
        std::string out;
        struct pollfd entry = {master, POLLIN, 0};
        char chunk[4096];
        // The zero timeout takes only bytes already waiting, so drain does not wait for output
        // still to come.
        while (poll(&entry, 1, 0) == 1) {
            int n = JovPosixIO_read(master, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            out.append(chunk, (size_t)n);
        }
        return out;
    }
};

// One editor on a pty of its own. The destructor body runs before the members are destroyed, so
// the editor goes first, then the terminal, and the descriptors they use are closed last.
struct Session {
    Pty pty;
    JovTerm *term;
    JovREPL *editor;
    std::string output; /* what the editor drew while run() stepped */
    explicit Session(int columns = 40) : pty(columns)
    {
        term = jovterm_createWith(pty.slave, pty.slave, pty.slave);
        // The reply must be queued before JovREPL_create: this thread is busy inside that call and
        // could not answer the query then.
        pty.type("\x1b[3;1R"); // answers the cursor query of creation at once
        editor = JovREPL_create(term);
        JovREPL_getLine(editor, nullptr);
        // Throws away the first drawing, so that output holds only what the typed keys caused.
        pty.drain();
    }
    ~Session()
    {
        JovREPL_release(editor);
        JovTerm_release(term);
    }
    /* Types the keys and steps until a status other than 0 (or quiet). */
    int run(const std::string &keys)
    {
        pty.type(keys);
        int status;
        while ((status = JovREPL_step(editor, 50)) == JOVREPL_NONE) {
            std::string more = pty.drain();
            output += more;
            // One silent step is not yet the end, since a key may change nothing on screen. A
            // second step gets its chance, and only two in a row with no output and no status
            // count as quiet. If the second step brings a status, the check below leaves the loop
            // with it.
            if (more.empty() && (status = JovREPL_step(editor, 50)) == JOVREPL_NONE) {
                return JOVREPL_NONE;
            }
            if (status != JOVREPL_NONE) {
                break;
            }
        }
        // Whatever the last step drew is still in the pty and not in output; a test that needs it
        // calls drain itself.
        return status;
    }
    std::string line() const { return JovREPL_getEditBuffer(editor); }
};

} // namespace

// Runs each row in a fresh session, so no text or cursor position carries over. Status 1 is a
// finished line, 2 is Ctrl-C, which leaves the text in the buffer, and 3 is Ctrl-D on an empty
// line.
TEST(REPL, EditingKeys)
{
    // An X typed near the end of a row makes the cursor position visible in the text. In "Ctrl-T
    // inside moves right", Ctrl-A and Ctrl-F put the cursor at 1, Ctrl-T swaps a and b and moves
    // it to 2, and X lands there: "baXc".
    struct Case {
        const char *why;
        std::string keys;
        int status;
        std::string line;
    } cases[] = {
        {"Ctrl-A then Ctrl-D", "abc\x01\x04\r", 1, "bc"},
        {"cursor at 0 after that", "abc\x01\x04X\r", 1, "Xbc"},
        {"Ctrl-D on an empty line", "\x04", 3, ""},
        {"Ctrl-C", "ab\x03", 2, "ab"},
        {"Ctrl-W keeps the first word and the space", "hello world\x17\r", 1, "hello "},
        {"cursor at 6 after Ctrl-W", "hello world\x17X\r", 1, "hello X"},
        {"Ctrl-T at the end", "ab\x14\r", 1, "ba"},
        {"Ctrl-T inside moves right", "abc\x01\x06\x14X\r", 1, "baXc"},
        {"Ctrl-T at the start does nothing", "ab\x01\x14\r", 1, "ab"},
        {"Up and Down change nothing", "ab\x1b[A\x1b[B\x10\x0eX\r", 1, "abX"},
        {"Left twice", "abc\x1b[D\x1b[DX\r", 1, "aXbc"},
        {"Ctrl-B and Ctrl-F", "abc\x02\x02\x06X\r", 1, "abXc"},
        {"Ctrl-E", "abc\x01\x05X\r", 1, "abcX"},
        {"Ctrl-K", "abcd\x02\x02\x0b\r", 1, "ab"},
        {"Ctrl-U", "abcd\x02\x15\r", 1, "d"},
        {"Backspace and Ctrl-H", "abcd\x7f\x08\r", 1, "ab"},
        {"Backspace at the start", "ab\x01\x7f\r", 1, "ab"},
        {"Delete", "abc\x01\x1b[3~\r", 1, "bc"},
        {"Delete at the end", "abc\x1b[3~\r", 1, "abc"},
        {"Ctrl-Right", "one two\x01\x1b[1;5CX\r", 1, "oneX two"},
        {"Ctrl-Left", "one two\x1b[1;5DX\r", 1, "one Xtwo"},
        {"Alt-D", "one two\x01\x1b" "d\r", 1, " two"},
        {"Ctrl-Delete", "one two\x01\x1b[3;5~\r", 1, " two"},
        {"Alt-Backspace", "one two\x1b\x7f\r", 1, "one "},
        {"Tab is ignored", "a\tb\r", 1, "ab"},
        {"Ctrl-G is inserted", "a\x07\r", 1, "a\x07"},
        {"LF ends a line too", "xy\n", 1, "xy"},
        {"Home and Page keys ignored", "ab\x1b[H\x1b[5~X\r", 1, "abX"},
        {"non-ASCII inserted", "\xc3\xa9\xe4\xb8\xad\x02X\r", 1, "\xc3\xa9X\xe4\xb8\xad"},
        {"non-ASCII deleted whole", "a\xe4\xb8\xad\x7f\r", 1, "a"},
        {"non-ASCII transposed", "\xc3\xa9\xe4\xb8\xad\x14\r", 1, "\xe4\xb8\xad\xc3\xa9"},
    };
    for (const auto &c : cases) {
        Session session;
        EXPECT_EQ(session.run(c.keys), c.status) << c.why;
        EXPECT_EQ(session.line(), c.line) << c.why;
    }
}

TEST(REPL, EnterWritesNewlineAndLengths)
{
    Session session;
    EXPECT_EQ(session.run("a\xc3\xa9\r"), 1);
    // Length counts characters and byte length counts UTF-8 bytes: a is one byte and é two, so 2
    // and 3.
    EXPECT_EQ(JovREPL_getEditLength(session.editor), 2);
    EXPECT_EQ(JovREPL_getEditByteLength(session.editor), 3);
    std::string out = session.pty.drain();
    // Has to stop the test on short output, because size() - 2 would wrap around in the next line.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    // A new line starts empty.
    EXPECT_EQ(JovREPL_getLine(session.editor, "$ "), -2);
    EXPECT_EQ(JovREPL_getEditLength(session.editor), 0);
    EXPECT_EQ(JovREPL_step(nullptr, 0), -1);
    EXPECT_EQ(JovREPL_getLine(nullptr, nullptr), -2);
}

namespace {
// Line callback that counts its calls through data. Returning 1 on Enter keeps the line open while
// it has fewer than 3 characters; returning 0 lets it end.
int keepOpen(JovREPL *editor, void *data, int32_t key)
{
    (*static_cast<int *>(data))++;
    return key == '\r' && JovREPL_getEditLength(editor) < 3 ? 1 : 0;
}
} // namespace

// The first Enter comes at length 2 and is held back, so run goes quiet with "ab" still in the
// buffer. The second run adds c to the same line, and Enter at length 3 ends it. The expected
// count is 2 although five keys are typed: one call for each Enter.
TEST(REPL, LineCallbackKeepsTheLineOpen)
{
    Session session;
    int calls = 0;
    JovREPL_setLineCallback(session.editor, keepOpen, &calls);
    JovREPL_setData(session.editor, &calls);
    EXPECT_EQ(JovREPL_getData(session.editor), &calls);
    EXPECT_EQ(session.run("ab\r"), JOVREPL_NONE); // kept open
    EXPECT_EQ(session.run("c\r"), 1);
    EXPECT_EQ(session.line(), "abc");
    EXPECT_EQ(calls, 2);
}

// Of 10 columns the prompt takes 2 and the text 7, which leaves the last one for the cursor. Of
// the 20 letters typed, n to t stay visible, and the cursor is placed by a carriage return and a
// move of 2 + 7 = 9 to the right.
TEST(REPL, ScrollsInANarrowTerminal)
{
    Session session(10);
    session.run("abcdefghijklmnopqrst");
    std::string out = session.output + session.pty.drain();
    // The last redraw: prompt, the last 7 characters, cursor to column 9.
    size_t last = out.rfind("\r> ");
    ASSERT_NE(last, std::string::npos);
    std::string tail = out.substr(last);
    EXPECT_NE(tail.find("> nopqrst"), std::string::npos) << tail;
    EXPECT_NE(tail.find("\r\x1b[9C"), std::string::npos) << tail;
}

TEST(REPL, WidthEventRedraws)
{
    Session session(40);
    struct winsize size = {};
    size.ws_col = 12;
    size.ws_row = 5;
    ioctl(session.pty.master, TIOCSWINSZ, &size);
    raise(SIGWINCH); // the pty is not our controlling terminal: send it ourselves
    // raise returns only after a handler has run, so the resize is already noted when this step
    // starts.
    JovREPL_step(session.editor, 50);
    EXPECT_EQ(JovTerm_getWidth(session.term), 12);
}

// Uses a bare Pty instead of Session because the settings must be read before the editor exists
// and again after it is released, while the terminal object is still alive.
TEST(REPL, SettingsRestored)
{
    Pty pty(40);
    struct termios before;
    tcgetattr(pty.slave, &before);
    // Without line mode at the start, the later comparison would not show that anything was put
    // back.
    ASSERT_TRUE(before.c_lflag & ICANON);
    JovTerm *term = jovterm_createWith(pty.slave, pty.slave, pty.slave);
    pty.type("\x1b[1;1R");
    JovREPL *editor = JovREPL_create(term);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(JovTerm_isRaw(term), 1);
    struct termios raw;
    tcgetattr(pty.slave, &raw);
    // Fails if even one of the three flags is still set.
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    JovREPL_release(editor);
    EXPECT_EQ(JovTerm_isRaw(term), 0);
    struct termios after;
    tcgetattr(pty.slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    JovTerm_release(term);

    // Raw input needs a terminal.
    int r;
    int w;
    JovPosixIO_pipe(&r, &w);
    JovTerm *piped = jovterm_createWith(r, w, -1);
    EXPECT_EQ(JovTerm_setRaw(piped), -1);
    EXPECT_EQ(JovREPL_create(piped), nullptr);
    JovTerm_release(piped);
    JovPosixIO_close(r);
    JovPosixIO_close(w);
}

namespace {
/* Up recalls "recalled é", every other key goes to the editor. */
int recallOnUp(JovREPL *editor, void *data, int32_t key)
{
    (*static_cast<int *>(data))++;
    // Returning 0 passes the key on to normal editing; returning 1 marks it as handled, so the
    // editor does nothing more with it.
    if (key != JOVTERM_KEY_UP) {
        return 0;
    }
    // A length of -1 takes the text up to its terminating null.
    JovREPL_setEditBuffer(editor, "recalled \xc3\xa9", -1);
    return 1;
}
} // namespace

// In the second row the recalled text has 10 characters in 11 bytes. The first Backspace removes
// the two-byte é as a whole and the second the space, leaving "recalled".
TEST(REPL, KeyCallbackAndEditBuffer)
{
    struct Case {
        const char *why;
        std::string keys;
        std::string line;
    } cases[] = {
        {"a handled key replaces the line, cursor at its end", "ab\x1b[AX\r", "recalled \xc3\xa9X"},
        {"the recalled line edits by characters", "\x1b[A\x7f\x7f\r", "recalled"},
        {"unhandled keys still edit", "ab\x1b[D\x7f\r", "b"},
    };
    for (const auto &c : cases) {
        Session session;
        int calls = 0;
        EXPECT_EQ(JovREPL_setKeyCallback(session.editor, recallOnUp, &calls), 0);
        EXPECT_EQ(session.run(c.keys), 1) << c.why;
        EXPECT_EQ(session.line(), c.line) << c.why;
        EXPECT_GT(calls, 0) << c.why;
    }
    Session session;
    // The length is in bytes: 4 covers the three-byte character and a, giving 2 characters. The
    // literal is split because a, b and c would otherwise be read as more digits of the hex
    // escape.
    EXPECT_EQ(JovREPL_setEditBuffer(session.editor, "\xe4\xb8\xad" "abc", 4), 0);
    EXPECT_EQ(JovREPL_getEditLength(session.editor), 2);
    EXPECT_EQ(JovREPL_getEditByteLength(session.editor), 4);
    // Null text empties the line whatever length is passed.
    EXPECT_EQ(JovREPL_setEditBuffer(session.editor, nullptr, 3), 0);
    EXPECT_EQ(JovREPL_getEditLength(session.editor), 0);
    EXPECT_EQ(JovREPL_setEditBuffer(nullptr, "x", 1), -1);
    EXPECT_EQ(JovREPL_setKeyCallback(nullptr, nullptr, nullptr), -1);
}
