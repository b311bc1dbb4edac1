/*
 * base64.cpp -- the base64 decoding filter: pulls text from a source stream
 * and delivers the decoded bytes. Accepts the standard and URL-safe
 * alphabets ("+" or "-" for 62, "/", "_" or "," for 63), skips white space,
 * and takes padding as optional. It decodes only; there is no encoder here.
 */
#include "stream_internal.h"

#include "jovsal/mem.h"

namespace {

enum DecoderState { Decoding, EndedClean, EndedError };

struct Base64State {
    Jstream *source;
    DecoderState state;
    int values;          /* base64 values collected in the open group (0-3) */
    uint32_t bits;       /* their bits, 6 per value */
    uint8_t waiting[3];  /* decoded bytes not yet delivered */
    int waitingAt;
    int waitingCount;
    bool padded;         /* a padding character closed the group */
};

/* 0-63 for alphabet characters, kSpace for skipped white space, kPad for
 * "=", kBad for everything else. */
const uint8_t kSpace = 64;
const uint8_t kPad = 65;
const uint8_t kBad = 66;

struct DecodeTable {
    uint8_t value[256];
    constexpr void set(const char *chars, uint8_t v)
    {
        for (; *chars != '\0'; ++chars) {
            value[static_cast<uint8_t>(*chars)] = v;
        }
    }
    constexpr DecodeTable() : value()
    {
        for (int i = 0; i < 256; ++i) {
            value[i] = kBad;
        }
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<uint8_t>(i);
            value['a' + i] = static_cast<uint8_t>(26 + i);
        }
        for (int i = 0; i < 10; ++i) {
            value['0' + i] = static_cast<uint8_t>(52 + i);
        }
        set("+-", 62);
        set("/_,", 63);
        set("\t\n\v\f\r ", kSpace);
        set("=", kPad);
    }
};

constexpr DecodeTable kTable;

/* Closes a group of 2 or 3 values (padding or the end of the text): its 1 or
 * 2 bytes wait for delivery. A group of 1 value cannot be decoded. */
bool closeGroup(Base64State *state)
{
    if (state->values < 2) {
        return false;
    }
    uint32_t bits = state->bits << (6 * (4 - state->values));
    state->waiting[0] = static_cast<uint8_t>(bits >> 16);
    state->waiting[1] = static_cast<uint8_t>(bits >> 8);
    state->waitingAt = 0;
    state->waitingCount = state->values - 1;
    state->values = 0;
    state->bits = 0;
    return true;
}

int64_t deliverWaiting(Base64State *state, uint8_t *out, int64_t room)
{
    int64_t n = 0;
    while (state->waitingAt < state->waitingCount && n < room) {
        out[n++] = state->waiting[state->waitingAt++];
    }
    return n;
}

int64_t base64Read(Jfilter *filter, void *buffer, int64_t count, int64_t)
{
    auto *state = static_cast<Base64State *>(Jfilter_getEngine(filter));
    if (state == nullptr) {
        return JSTREAM_ERROR;
    }
    if (count < 1) {
        return 0;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    const int64_t endResult = state->state == EndedError ? JSTREAM_ERROR : JSTREAM_END;
    int64_t done = deliverWaiting(state, out, count);
    if (state->waitingAt < state->waitingCount || done == count || state->state != Decoding) {
        if (done == 0 && state->state != Decoding && state->waitingAt >= state->waitingCount) {
            return endResult;
        }
        return done;
    }

    while (done < count && state->state == Decoding && state->waitingAt >= state->waitingCount) {
        int64_t room = count - done;
        size_t ask = room > 32768 ? 49152 : static_cast<size_t>(room + room / 2);
        if (ask < 16) {
            ask = 16;
        }
        int64_t got = 0;
        const uint8_t *text = Jstream_fetch(state->source, ask, &got);
        if (got == 0) {
            break; /* the source has nothing for now */
        }
        if (got < 0) {
            /* The text ended: an unpadded last group of 2 or 3 values still
             * decodes; a lone value, or a failing source, is an error. */
            bool clean = !Jstream_error(state->source) && (state->values == 0 || closeGroup(state));
            state->state = clean ? EndedClean : EndedError;
            done += deliverWaiting(state, out + done, count - done);
            break;
        }
        int64_t i = 0;
        bool stopped = false;
        for (; i < got; ++i) {
            uint8_t v = kTable.value[text[i]];
            if (v < 64) {
                state->bits = (state->bits << 6) | v;
                if (++state->values < 4) {
                    continue;
                }
                uint8_t decoded[3] = {static_cast<uint8_t>(state->bits >> 16),
                                      static_cast<uint8_t>(state->bits >> 8),
                                      static_cast<uint8_t>(state->bits)};
                state->values = 0;
                state->bits = 0;
                if (count - done >= 3) {
                    out[done] = decoded[0];
                    out[done + 1] = decoded[1];
                    out[done + 2] = decoded[2];
                    done += 3;
                    if (done == count) {
                        stopped = true;
                        break;
                    }
                    continue;
                }
                /* Not enough room: the group waits for the next call. */
                state->waiting[0] = decoded[0];
                state->waiting[1] = decoded[1];
                state->waiting[2] = decoded[2];
                state->waitingAt = 0;
                state->waitingCount = 3;
                stopped = true;
                break;
            }
            if (v == kSpace) {
                continue;
            }
            if (v == kPad && closeGroup(state)) {
                state->padded = true;
                state->state = EndedClean;
            } else {
                state->state = EndedError;
            }
            stopped = true;
            break;
        }
        if (stopped && i + 1 < got) {
            /* The source stands just after the byte that stopped decoding. */
            Jstream_backup(state->source, static_cast<uint64_t>(got - i - 1));
        }
        if (state->state != Decoding) {
            done += deliverWaiting(state, out + done, count - done);
        }
        if (stopped) {
            break;
        }
    }
    if (done == 0 && state->state != Decoding && state->waitingAt >= state->waitingCount) {
        return state->state == EndedError ? JSTREAM_ERROR : JSTREAM_END;
    }
    return done;
}

void base64Destroy(Jfilter *filter)
{
    auto *state = static_cast<Base64State *>(Jfilter_getEngine(filter));
    if (state != nullptr) {
        Jstream_release(state->source);
        JovMem_free(state);
    }
}

} // namespace

Jfilter *Jfilter_createBase64(Jstream *source)
{
    if (source == nullptr) {
        return nullptr;
    }
    auto *state = static_cast<Base64State *>(JovMem_calloc(1, sizeof(Base64State)));
    if (state == nullptr) {
        return nullptr;
    }
    state->source = Jstream_retain(source);
    state->state = Decoding;
    Jfilter *filter = Jfilter_create(state, base64Destroy);
    if (filter == nullptr) {
        Jstream_release(state->source);
        JovMem_free(state);
        return nullptr;
    }
    Jfilter_setReadFunc(filter, base64Read);
    return filter;
}

Jstream *Jstream_createBase64(Jstream *source)
{
    Jfilter *filter = Jfilter_createBase64(source);
    if (filter == nullptr) {
        return nullptr;
    }
    Jstream *stream = Jstream_createFilter(filter);
    Jfilter_release(filter);
    return stream;
}
