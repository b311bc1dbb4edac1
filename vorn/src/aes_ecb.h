/*
 * aes_ecb.h -- AES-256 over independent 16-byte blocks (no chaining, no IV,
 * no padding), the cipher of the engine's encrypted archives and of the
 * "crypto" channel transform. The block function is OpenSSL's (AES-NI where
 * the processor has it, constant time); this class only turns a pass phrase
 * into the key and owns the cipher contexts.
 */
#ifndef VORN_AES_ECB_H
#define VORN_AES_ECB_H

#include <stddef.h>
#include <stdint.h>

/* Bytes of an AES block and of an AES-256 key. */
#define VORN_AES_BLOCK 16
#define VORN_AES_KEY 32

struct evp_cipher_ctx_st;

class VornAesEcb {
public:
    VornAesEcb() = default;
    ~VornAesEcb();
    VornAesEcb(const VornAesEcb &) = delete;
    VornAesEcb &operator=(const VornAesEcb &) = delete;

    /* Sets the key from a pass phrase: its bytes cut to 32 or padded with
     * zero bytes to 32. Prepares decryption and/or encryption as asked.
     * The key copy is wiped before returning. False when libcrypto cannot
     * be opened or OpenSSL fails. */
    bool setKey(const void *passphrase, size_t length, bool forDecrypt, bool forEncrypt);

    /* Transforms `blocks` 16-byte blocks from in to out (they may be the
     * same buffer). Only valid for a direction prepared by setKey. */
    bool decrypt(const uint8_t *in, uint8_t *out, size_t blocks);
    bool encrypt(const uint8_t *in, uint8_t *out, size_t blocks);

private:
    struct evp_cipher_ctx_st *dec_ = nullptr;
    struct evp_cipher_ctx_st *enc_ = nullptr;
};

#endif
