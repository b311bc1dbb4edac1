/*
 * mtls_internal.h -- what the TLS package's command layer and its channel
 * driver share: option slots and sets, the per-channel state and the calls
 * between the two halves. Private to the package.
 */
#ifndef MTLS_INTERNAL_H
#define MTLS_INTERNAL_H

#include <tcl.h>

#include <string>
#include <vector>

#include "jovsal/assert.h"
#include "mtls_platform.h"

/* Option slots, in table order. */
enum MtlsSlot {
    MTLS_CADIR, MTLS_CAFILE, MTLS_CERTFILE, MTLS_CERT, MTLS_CIPHER, MTLS_COMMAND, MTLS_DHPARAMS,
    MTLS_KEYFILE, MTLS_KEY, MTLS_MODEL, MTLS_PASSWORD, MTLS_REQUEST, MTLS_REQUIRE, MTLS_SERVER,
    MTLS_SERVERNAME, MTLS_SSL2, MTLS_SSL3, MTLS_TLS1, MTLS_TLS11, MTLS_TLS12, MTLS_TLS13, MTLS_ALPN,
    MTLS_AUTOSERVERNAME, MTLS_CIPHERSUITES, MTLS_POST_HANDSHAKE, MTLS_SECURITY_LEVEL,
    MTLS_SESSION_ID, MTLS_VALIDATECOMMAND, MTLS_VCMD, MTLS_ACCEPT, MTLS_SLOT_COUNT
};

/* One Tcl value per option (null: not given), each holding a reference. */
struct MtlsOptionSet {
    Tcl_Obj *slot[MTLS_SLOT_COUNT] = {};
    MtlsOptionSet() = default;
    ~MtlsOptionSet() { clear(); }
    MtlsOptionSet(const MtlsOptionSet &) = delete;
    MtlsOptionSet &operator=(const MtlsOptionSet &) = delete;
    void set(int i, Tcl_Obj *value)
    {
        JOV_ASSERT(i >= 0 && i < MTLS_SLOT_COUNT);
        if (value != nullptr) {
            Tcl_IncrRefCount(value);
        }
        if (slot[i] != nullptr) {
            Tcl_DecrRefCount(slot[i]);
        }
        slot[i] = value;
    }
    void clear()
    {
        for (int i = 0; i < MTLS_SLOT_COUNT; i++) {
            set(i, nullptr);
        }
    }
    /* The text of a slot, null when unset. */
    const char *text(int i) const
    {
        JOV_ASSERT(i >= 0 && i < MTLS_SLOT_COUNT);
        return slot[i] != nullptr ? Tcl_GetString(slot[i]) : nullptr;
    }
};

/* Everything the context needs, read from a merged option set. */
struct MtlsConfig {
    std::string caDir, caFile, certFile, cert, dhParams, keyFile, key, serverName;
    std::string password; /* wiped by the holder */
    std::vector<std::string> ciphers, alpn;
    bool require = true, server = false, tls12 = true, tls13 = true;
    /* The values the file names came from, each holding the name above
     * (borrowed from the option set while the context is built), or null. */
    Tcl_Obj *caFileValue = nullptr, *certFileValue = nullptr, *keyFileValue = nullptr, *dhParamsValue = nullptr;
    ~MtlsConfig();
};

struct MtlsChannel;

/* Stacks a TLS channel on the channel after building its context. On
 * failure: null, with the message and error code in the interpreter. The
 * option set is handed over to the channel (or freed). */
Tcl_Channel mtlsStack(Tcl_Interp *interp, Tcl_Channel below, const MtlsConfig &config,
                      MtlsOptionSet *options);
/* The TLS state of a channel whose top is a TLS channel, else null. */
MtlsChannel *mtlsChannelOf(Tcl_Channel channel);
/* The option set a TLS channel keeps (a model for others). */
MtlsOptionSet *mtlsChannelOptions(MtlsChannel *state);
/* One handshake step: 1 done, 0 in progress, -1 failed (text in *error). */
int mtlsHandshake(MtlsChannel *state, std::string *error);
/* The status dictionary (empty until the handshake completed). */
Tcl_Obj *mtlsStatus(MtlsChannel *state);
/* Names of the cipher suites usable with TLS 1.2 or 1.3 (our naming). */
std::vector<std::string> mtlsCipherNames(const MtlsSsl *ssl, bool tls13);
/* Wipes a string's bytes before it goes. */
void mtlsWipe(std::string &secret);

#endif /* MTLS_INTERNAL_H */
