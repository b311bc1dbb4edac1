/*
 * repl.cpp -- the line editor, class "JovREPL": key events from a raw
 * terminal edit one UTF-8 line held in a Jbuffer; every change redraws the
 * row in one gathered write, scrolled so the cursor stays visible. Lengths
 * and positions are counted in characters, with the cursor's byte offset
 * kept beside them.
 */
#include "jovsal/repl.h"

#include "jovsal/buffer.h"
#include "jovsal/term.h"
#include "jovsal/text.h"
#include "jovsal/unicode.h"

#include <string.h>

// cursor and offset name the same place, once in characters and once in bytes, so an edit has to
// change them together, with 0 <= cursor <= length. first may lag behind an edit, because draw
// corrects it. The editor holds a reference to term and owns both buffers; the data pointers stay
// the caller's and are not freed.
struct JovREPL {
    JovTerm *term;
    void *data;
    Jbuffer *prompt;
    Jbuffer *line;
    int64_t length;      /* characters */
    int64_t cursor;      /* characters before the cursor */
    int64_t offset;      /* bytes before the cursor */
    int64_t first;       /* first character shown */
    int32_t width;       /* negative: 80; 0: nothing is drawn */
    JovREPLLineCallback callback;
    void *callbackData;
    JovREPLKeyCallback keyCallback;
    void *keyCallbackData;
};

namespace {

constexpr int DefaultWidth = 80;

// The pointer leads into the line buffer itself, so it must be fetched again after an insertion or
// removal. A buffer without bytes gives an empty string, which spares callers a null check.
const char *text(JovREPL *editor)
{
    const char *bytes = Jbuffer_get(editor->line, nullptr);
    return bytes != nullptr ? bytes : "";
}

int64_t byteLength(JovREPL *editor)
{
    return (int64_t)Jbuffer_length(editor->line);
}

/* Byte offset of the character with the index, starting from a known
 * character and byte position. */
int64_t offsetOf(const char *bytes, int64_t total, int64_t fromChar, int64_t fromByte, int64_t index)
{
    const char *end = bytes + fromByte;
    // Counting starts at the known position, so draw finds the end of the visible part without
    // going over the line from its start again. An index at or before fromChar gives fromByte.
    if (index > fromChar) {
        JovUTF8_length(bytes + fromByte, total - fromByte, 0, index - fromChar, &end);
    }
    return end - bytes;
}

// Falls back to 1 when the decoder finds no next character, so a malformed byte is passed in a
// single step and the cursor does not get stuck.
int64_t charBytesAt(const char *bytes, int64_t total, int64_t offset)
{
    const char *next = JovUTF8_next(bytes + offset, total - offset);
    return next != nullptr && next > bytes + offset ? next - (bytes + offset) : 1;
}

int64_t charBytesBefore(const char *bytes, int64_t offset)
{
    // A UTF-8 character has at most 4 bytes, so there is no need to look further back; near the
    // start, the smaller limit keeps the search inside the line.
    const char *previous = JovUTF8_previous(bytes + offset, offset < 4 ? offset : 4);
    return previous != nullptr ? (bytes + offset) - previous : 1;
}

void draw(JovREPL *editor)
{
    int32_t w = editor->width < 0 ? DefaultWidth : editor->width;
    if (w == 0 || editor->term == nullptr) {
        return;
    }
    JovTerm *term = editor->term;
    bool gathered = JovTerm_beginWrite(term, JOVTERM_STREAM_CURRENT) == 0;
    JovTerm_setCursorVisibility(term, 0);
    JovTerm_setCursorX(term, 0);
    size_t promptBytes = 0;
    const char *prompt = Jbuffer_get(editor->prompt, &promptBytes);
    int64_t p = prompt != nullptr ? JovUTF8_length(prompt, (ptrdiff_t)promptBytes, 0, -1, nullptr) : 0;
    // The prompt is shown only if it leaves at least one column for text. Otherwise it counts as 0
    // columns, so room is at least 1 in both cases.
    if (p > 0 && p < w) {
        JovTerm_write(term, prompt, promptBytes);
    } else {
        p = 0;
    }
    int64_t room = w - p;
    int64_t c = editor->cursor;
    int64_t n = editor->length;
    // A reference, so the scroll position found here is kept in the editor for the next draw.
    int64_t &s = editor->first;
    // Scrolls only as far as the cursor demands. With width 20 and a prompt of 2, room is 18; a
    // cursor at 30 with s = 0 gives s = 30 + 1 - 18 = 13, and the cursor lands in column 2 + 17 =
    // 19, the last one.
    if (c < s) {
        s = c;
    } else if (c >= s + room) {
        s = c + 1 - room;
    }
    int64_t shown = 0;
    if (s < n) {
        shown = n - s < room ? n - s : room;
        const char *bytes = text(editor);
        int64_t total = byteLength(editor);
        int64_t from = offsetOf(bytes, total, 0, 0, s);
        int64_t to = offsetOf(bytes, total, s, from, s + shown);
        JovTerm_write(term, bytes + from, (size_t)(to - from));
    }
    /* A row filled to its last column has nothing left to clear; clearing
     * there would erase the last character. */
    if (p + shown < w) {
        JovTerm_clearLine(term, (int)(p + shown));
    }
    JovTerm_setCursorX(term, (int)(p + (c - s)));
    JovTerm_setCursorVisibility(term, 1);
    if (gathered) {
        JovTerm_endWrite(term);
    }
}

/* Removes the bytes [from, to) holding chars characters. */
void removeRange(JovREPL *editor, int64_t from, int64_t to, int64_t chars)
{
    // Only length is adjusted here. A caller whose range lies before the cursor must move cursor
    // and offset itself.
    Jbuffer_remove(editor->line, (size_t)from, (size_t)(to - from));
    editor->length -= chars;
}

void deleteAtCursor(JovREPL *editor)
{
    if (editor->cursor < editor->length) {
        int64_t size = charBytesAt(text(editor), byteLength(editor), editor->offset);
        removeRange(editor, editor->offset, editor->offset + size, 1);
    }
}

void deleteBeforeCursor(JovREPL *editor)
{
    if (editor->cursor > 0) {
        int64_t size = charBytesBefore(text(editor), editor->offset);
        editor->offset -= size;
        editor->cursor--;
        removeRange(editor, editor->offset, editor->offset + size, 1);
    }
}

void moveLeft(JovREPL *editor)
{
    if (editor->cursor > 0) {
        editor->offset -= charBytesBefore(text(editor), editor->offset);
        editor->cursor--;
    }
}

void moveRight(JovREPL *editor)
{
    if (editor->cursor < editor->length) {
        editor->offset += charBytesAt(text(editor), byteLength(editor), editor->offset);
        editor->cursor++;
    }
}

// Steps back to where the search stops and, if asked, removes the characters passed. The stop is
// turned into an offset first, because the pointers may not outlive a change to the buffer.
void wordBefore(JovREPL *editor, bool remove)
{
    const char *bytes = text(editor);
    const char *stop = bytes + editor->offset;
    int64_t chars = JovUTF8_searchBefore(bytes + editor->offset, editor->offset, &stop);
    int64_t at = stop - bytes;
    if (remove) {
        removeRange(editor, at, editor->offset, chars);
    }
    editor->offset = at;
    editor->cursor -= chars;
}

void wordAfter(JovREPL *editor, bool remove)
{
    const char *bytes = text(editor);
    const char *stop = bytes + editor->offset;
    int64_t chars =
        JovUTF8_searchAfter(bytes + editor->offset, byteLength(editor) - editor->offset, 1, &stop);
    int64_t at = stop - bytes;
    // A removal after the cursor leaves cursor and offset correct as they are; only a plain move
    // changes them.
    if (remove) {
        removeRange(editor, editor->offset, at, chars);
    } else {
        editor->offset = at;
        editor->cursor += chars;
    }
}

/* Swaps the two characters starting at the byte offset. */
void swapAt(JovREPL *editor, int64_t offset)
{
    char *bytes = Jbuffer_get(editor->line, nullptr);
    int64_t total = byteLength(editor);
    int64_t a = charBytesAt(bytes, total, offset);
    int64_t b = charBytesAt(bytes, total, offset + a);
    // Room for two characters of 4 bytes each. Both are saved before writing, because their sizes
    // may differ and the copies would overlap: in "aé" the sizes are 1 and 2, so é goes to bytes 0
    // and 1 and a to byte 2.
    char saved[8];
    if (a + b > (int64_t)sizeof saved) {
        return;
    }
    memcpy(saved, bytes + offset, (size_t)(a + b));
    memcpy(bytes + offset, saved + a, (size_t)b);
    memcpy(bytes + offset + b, saved, (size_t)a);
}

// Swaps the characters on both sides of the cursor and steps forward: "abc" with the cursor after
// a becomes "bac" with the cursor at 2. At the end of the line the last two are swapped and the
// cursor stays, since the byte total is the same.
void transpose(JovREPL *editor)
{
    if (editor->length < 2 || editor->cursor == 0) {
        return;
    }
    const char *bytes = text(editor);
    if (editor->cursor == editor->length) {
        int64_t last = charBytesBefore(bytes, editor->offset);
        int64_t before = charBytesBefore(bytes, editor->offset - last);
        swapAt(editor, editor->offset - last - before);
        return;
    }
    int64_t before = charBytesBefore(bytes, editor->offset);
    int64_t at = charBytesAt(bytes, byteLength(editor), editor->offset);
    swapAt(editor, editor->offset - before);
    /* The character now before the cursor's old place moved: step over the
     * one that was before it, which now sits one place right. */
    editor->offset = editor->offset - before + at + before;
    editor->cursor++;
}

// A code without a UTF-8 form is dropped and still counts as success; -1 means that the buffer
// refused the bytes. The counters change only after the insertion has succeeded.
int insert(JovREPL *editor, uint32_t codepoint)
{
    char bytes[4];
    int n = JovUni_toUTF8(bytes, sizeof bytes, codepoint);
    if (n <= 0) {
        return 0;
    }
    if (Jbuffer_insert(editor->line, (size_t)editor->offset, bytes, (size_t)n) != 0) {
        /* The line stays as it was; the next line starts with a fresh buffer. */
        return -1;
    }
    editor->offset += n;
    editor->cursor++;
    editor->length++;
    return 0;
}

/* One key; a status that ends the step, or 0 to go on. */
int handleKey(JovREPL *editor, int32_t code)
{
    switch (code) {
    // These keys have no action of their own and return before the draw. The key callback, which
    // JovREPL_step asks first, can give them one.
    case 9:
    case 14:
    case 16:
    case JOVTERM_KEY_UP:
    case JOVTERM_KEY_DOWN:
    case JOVTERM_KEY_UP + JOVTERM_KEY_CTRL:
    case JOVTERM_KEY_DOWN + JOVTERM_KEY_CTRL:
        return 0;
    case 1:
        editor->cursor = 0;
        editor->offset = 0;
        editor->first = 0;
        break;
    case 2:
    case JOVTERM_KEY_LEFT:
        moveLeft(editor);
        break;
    case 3:
        return JOVREPL_INTERRUPT;
    case 4:
        if (editor->length == 0) {
            return JOVREPL_END;
        }
        deleteAtCursor(editor);
        break;
    case 5:
        editor->cursor = editor->length;
        editor->offset = byteLength(editor);
        break;
    case 6:
    case JOVTERM_KEY_RIGHT:
        moveRight(editor);
        break;
    case 8:
    case 127:
        deleteBeforeCursor(editor);
        break;
    case 10:
    case 13:
        // A callback that returns non-zero keeps the edit open, and the step goes on with the next
        // key. Otherwise the line ends, but its text stays in the buffer for the caller to read
        // before JovREPL_getLine or JovREPL_reset empties it.
        if (editor->callback != nullptr && editor->callback(editor, editor->callbackData, code) != 0) {
            return 0;
        }
        draw(editor);
        JovTerm_newline(editor->term);
        return JOVREPL_LINE;
    case 11:
        if (editor->cursor < editor->length) {
            removeRange(editor, editor->offset, byteLength(editor), editor->length - editor->cursor);
        }
        break;
    case 12:
        JovTerm_clearScreen(editor->term);
        break;
    case 20:
        transpose(editor);
        break;
    case 21:
        // The cursor is needed here as the number of characters removed, so it is zeroed only
        // afterwards.
        removeRange(editor, 0, editor->offset, editor->cursor);
        editor->cursor = 0;
        editor->offset = 0;
        break;
    case 23:
    case JOVTERM_KEY_ALT_BACKSPACE:
        wordBefore(editor, true);
        break;
    case JOVTERM_KEY_DELETE:
        deleteAtCursor(editor);
        break;
    case JOVTERM_KEY_DELETE + JOVTERM_KEY_CTRL:
    case JOVTERM_KEY_ALT_LETTER + 4: /* Alt-D */
        wordAfter(editor, true);
        break;
    case JOVTERM_KEY_RIGHT + JOVTERM_KEY_CTRL:
        wordAfter(editor, false);
        break;
    case JOVTERM_KEY_LEFT + JOVTERM_KEY_CTRL:
        wordBefore(editor, false);
        break;
    default:
        if (code < 0 || !JovUni_isValidCodepoint((uint32_t)code)) {
            return 0; /* keys without a character */
        }
        if (insert(editor, (uint32_t)code) != 0) {
            return JOVREPL_NOMEM;
        }
        break;
    }
    draw(editor);
    return 0;
}

void *replInit(void *object)
{
    auto *editor = static_cast<JovREPL *>(object);
    editor->prompt = Jbuffer_create();
    editor->line = Jbuffer_create();
    if (editor->prompt == nullptr || editor->line == nullptr) {
        Jbuffer_release(editor->prompt);
        Jbuffer_release(editor->line);
        return nullptr;
    }
    editor->width = -1;
    return object;
}

void replDestroy(void *object)
{
    auto *editor = static_cast<JovREPL *>(object);
    if (editor->term != nullptr) {
        JovTerm_reset(editor->term);
        JovTerm_release(editor->term);
        editor->term = nullptr;
    }
    Jbuffer_release(editor->prompt);
    Jbuffer_release(editor->line);
    editor->prompt = editor->line = nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovREPL, "JovREPL", sizeof(JovREPL), replInit, replDestroy, nullptr)

JovREPL *JovREPL_create(JovTerm *term)
{
    if (term == nullptr) {
        term = JovTerm_default();
    }
    if (term == nullptr) {
        return nullptr;
    }
    JovREPL *editor = JovREPL_allocate();
    if (editor == nullptr) {
        return nullptr;
    }
    // The editor gets its term only after raw mode is on, so the release on this path does not
    // reset a terminal that was not switched.
    if (JovTerm_setRaw(term) != 0) {
        JovREPL_release(editor);
        return nullptr;
    }
    editor->term = JovTerm_retain(term);
    JovTerm_updateSize(term);
    JovTerm_updateCursor(term);
    return editor;
}

// Starts a new line but reads no keys; JovREPL_step does that. The old text is emptied, so it must
// have been read by now. An unknown width becomes 80, and a null prompt becomes "> ".
int JovREPL_getLine(JovREPL *editor, const char *prompt)
{
    if (editor == nullptr) {
        return -2;
    }
    int width = JovTerm_updateSize(editor->term);
    editor->width = width > 0 ? width : DefaultWidth;
    Jbuffer_reset(editor->prompt);
    Jbuffer_append_string(editor->prompt, prompt != nullptr ? prompt : "> ", -1);
    Jbuffer_reset(editor->line);
    editor->length = editor->cursor = editor->offset = editor->first = 0;
    draw(editor);
    JovTerm_setCursorVisibility(editor->term, 1);
    return -2;
}

// Handles events until a key ends the line or none arrives in time. JOVREPL_NONE leaves the edit
// as it is, so the next call continues it. The time limit applies to each wait and starts afresh
// after an event.
int JovREPL_step(JovREPL *editor, int32_t milliseconds)
{
    if (editor == nullptr) {
        return JOVREPL_INVALID;
    }
    for (;;) {
        JovTermEvent *event = JovTerm_readEvent(editor->term, milliseconds < 0 ? -1 : milliseconds);
        if (event == nullptr) {
            return JOVREPL_NONE;
        }
        if (event->type == JOVTERM_EVENT_WIDTH) {
            // The new width is taken from the low 16 bits, and the draw then scrolls to suit it.
            editor->width = event->character & 0xFFFF;
            draw(editor);
            continue;
        }
        if (event->type != JOVTERM_EVENT_KEY) {
            continue;
        }
        // The callback comes before the built-in keys. Non-zero means that it has dealt with the
        // key; the row is redrawn because it may have changed the line.
        if (editor->keyCallback != nullptr &&
            editor->keyCallback(editor, editor->keyCallbackData, event->code) != 0) {
            draw(editor);
            continue;
        }
        int status = handleKey(editor, event->code);
        if (status != 0) {
            return status;
        }
    }
}

int JovREPL_reset(JovREPL *editor)
{
    if (editor == nullptr) {
        return -1;
    }
    if (editor->line == nullptr) {
        editor->line = Jbuffer_create();
    }
    Jbuffer_reset(editor->line);
    editor->length = editor->cursor = editor->offset = editor->first = 0;
    draw(editor);
    return 0;
}

// Returns the editor's own bytes, to be used before the next edit. Null means no editor; an empty
// line gives an empty string.
const char *JovREPL_getEditBuffer(JovREPL *editor)
{
    return editor == nullptr ? nullptr : text(editor);
}

// Counts characters, while JovREPL_getEditByteLength counts bytes: "né" gives 2 here and 3 there.
int64_t JovREPL_getEditLength(JovREPL *editor)
{
    return editor == nullptr ? -1 : editor->length;
}

int64_t JovREPL_getEditByteLength(JovREPL *editor)
{
    return editor == nullptr ? -1 : byteLength(editor);
}

int JovREPL_setData(JovREPL *editor, void *data)
{
    if (editor == nullptr) {
        return -1;
    }
    editor->data = data;
    return 0;
}

void *JovREPL_getData(JovREPL *editor)
{
    return editor == nullptr ? nullptr : editor->data;
}

int JovREPL_setLineCallback(JovREPL *editor, JovREPLLineCallback callback, void *data)
{
    if (editor == nullptr) {
        return -1;
    }
    editor->callback = callback;
    editor->callbackData = data;
    return 0;
}

int JovREPL_setKeyCallback(JovREPL *editor, JovREPLKeyCallback callback, void *data)
{
    if (editor == nullptr) {
        return -1;
    }
    editor->keyCallback = callback;
    editor->keyCallbackData = data;
    return 0;
}

// Replaces the whole line and puts the cursor at its end. Null bytes mean an empty line, and a
// negative length means a NUL-terminated string. If the text cannot be stored, the line is left
// empty and the result is -2; the row is redrawn either way.
int JovREPL_setEditBuffer(JovREPL *editor, const char *bytes, int64_t length)
{
    if (editor == nullptr) {
        return -1;
    }
    if (bytes == nullptr) {
        bytes = "";
        length = 0;
    } else if (length < 0) {
        length = (int64_t)strlen(bytes);
    }
    Jbuffer_reset(editor->line);
    editor->length = editor->cursor = editor->offset = editor->first = 0;
    int result = 0;
    if (length > 0 && Jbuffer_append(editor->line, bytes, (size_t)length) != 0) {
        Jbuffer_reset(editor->line);
        result = -2;
    } else {
        editor->length = JovUTF8_length(bytes, (ptrdiff_t)length, 0, -1, nullptr);
        editor->cursor = editor->length;
        editor->offset = length;
    }
    draw(editor);
    return result;
}

int JovREPL_newline(JovREPL *editor)
{
    return editor == nullptr ? -1 : JovTerm_newline(editor->term);
}

// Does not draw the row again, unlike key 12 in handleKey; it returns with the next draw.
int JovREPL_clear(JovREPL *editor)
{
    return editor == nullptr ? -1 : JovTerm_clearScreen(editor->term);
}

int JovREPL_bell(JovREPL *editor)
{
    return editor == nullptr ? -1 : JovTerm_bell(editor->term);
}

int JovREPL_vprintf(JovREPL *editor, const char *format, va_list args)
{
    return editor == nullptr ? -1 : JovTerm_vprintf(editor->term, format, args);
}

int JovREPL_printf(JovREPL *editor, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = JovREPL_vprintf(editor, format, args);
    va_end(args);
    return result;
}

int JovREPL_vprintlnf(JovREPL *editor, const char *format, va_list args)
{
    return editor == nullptr ? -1 : JovTerm_vprintlnf(editor->term, format, args);
}

int JovREPL_printlnf(JovREPL *editor, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = JovREPL_vprintlnf(editor, format, args);
    va_end(args);
    return result;
}
