/*
 * crypto.h -- the "crypto" channel transform: AES-256 over independent
 * 16-byte blocks, keyed by a pass phrase cut or zero-padded to 32 bytes,
 * decrypting on read and encrypting on write (the last block padded with
 * spaces at close). It is the cipher of the engine's encrypted archives and
 * of the `vorn::crypto` package. It hides data; it authenticates nothing.
 */
#ifndef VORN_CRYPTO_H
#define VORN_CRYPTO_H

#include <stddef.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Stacks the transform on `channel` for `mode` (TCL_READABLE decrypts,
 * TCL_WRITABLE encrypts, both allowed). `plainLength` is the length of the
 * plain data behind the channel's current position, or -1 when unknown. The
 * key copy is wiped before returning. Returns the new top channel, or null
 * when the cipher cannot be set up or stacking fails (message in the
 * interpreter result when one is given and Tcl set one).
 */
Tcl_Channel cryptoChannelPush(Tcl_Interp *interp, Tcl_Channel channel, int mode,
                              Tcl_WideInt plainLength, const void *key, size_t keyLength);

/* The version of the package "vorn::crypto": the one definition that
 * `package provide` and the static package table use. */
#define VORN_CRYPTO_VERSION "2.2"

/* Creates ::vorn::crypto and provides vorn::crypto VORN_CRYPTO_VERSION;
 * TCL_OK. Also the safe init. */
int vornCryptoInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* VORN_CRYPTO_H */
