// The terminal's input decoder on arbitrary bytes: UTF-8 decoding, the
// escape-sequence recogniser and the event ring must never crash, never
// lose track of the queue, and every event must be a well-formed key.
#include "jovsal.h"
#include "term_internal.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static JovTerm *term = jovterm_createWith(-1, -1, -1);
    size_t offset = 0;
    while (offset < size) {
        offset += jovterm_feed(term, data + offset, size - offset);
        while (JovTermEvent *event = JovTerm_readEvent(term, 0)) {
            if (event->type != JOVTERM_EVENT_KEY || event->code < 0 || event->code > 0x1100FF ||
                (event->character != -253 && (event->character < 1 || event->character > 127))) {
                abort();
            }
        }
    }
    // Leave the recogniser in its idle state for the next input.
    jovterm_feed(term, "\x1b\\\x1b\x1b", 4);
    while (JovTerm_readEvent(term, 0) != nullptr) {
    }
    return 0;
}
