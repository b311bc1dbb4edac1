/*
 * labels.cpp -- the label-file reader: one label per line, lines ending in
 * LF, CR, CR LF or LF CR, read through the stream's line pieces so that a
 * line of any length becomes one label. Storing a label is in network.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

namespace {

/* The longest piece asked of the stream at once; longer lines arrive in
 * several pieces and are joined in the line buffer. */
constexpr size_t kLinePiece = 256;

/* Stores the buffer's text under the index when it is not negative; 1 when
 * a label was stored. */
int storeLabel(JovCNN *network, Jbuffer *line, int64_t index)
{
    if (network == nullptr || index < 0 || index > INT32_MAX) {
        return 0;
    }
    const char *text = Jbuffer_get(line, nullptr);
    return JovCNN_setCategory(network, static_cast<int32_t>(index), text != nullptr ? text : "") == 0 ? 1 : 0;
}

} // namespace

int32_t JovCNN_readLabels(JovCNN *network, Jstream *stream, int32_t firstIndex)
{
    if (stream == nullptr || !Jstream_isReadable(stream)) {
        return 0;
    }
    jovmind::BufferRef line(Jbuffer_create());
    if (!line) {
        return 0;
    }
    int32_t stored = 0;
    int64_t lineNumber = 0;
    bool pending = false; /* the buffer holds text of an unfinished line */
    for (;;) {
        int64_t count = 0;
        const uint8_t *piece = Jstream_fetchLine(stream, kLinePiece, &count);
        if (piece == nullptr || count <= 0) {
            break;
        }
        uint8_t last = piece[count - 1];
        bool ends = last == '\r' || last == '\n';
        size_t keep = static_cast<size_t>(ends ? count - 1 : count);
        if (keep > 0 && Jbuffer_append(line.get(), piece, keep) != 0) {
            return stored;
        }
        if (!ends) {
            pending = true;
            continue;
        }
        Jstream_completeLine(stream);
        stored += storeLabel(network, line.get(), firstIndex + lineNumber);
        lineNumber++;
        Jbuffer_rewind(line.get());
        pending = false;
    }
    /* A last line without a line end is a label too. */
    if (pending) {
        stored += storeLabel(network, line.get(), firstIndex + lineNumber);
    }
    return stored;
}
