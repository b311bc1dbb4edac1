/*
 * aes_ecb.cpp -- AES-256 in independent blocks through OpenSSL's EVP
 * interface. The contexts hold the key schedules; freeing a context cleanses
 * them, and the 32-byte key built from the pass phrase is wiped here.
 */
#include "aes_ecb.h"

#include <limits.h>
#include <string.h>

#include <openssl/evp.h>

#include "secret_wipe.h"

namespace {

EVP_CIPHER_CTX *makeContext(const unsigned char *key, int encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return nullptr;
    }
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

bool run(EVP_CIPHER_CTX *ctx, const uint8_t *in, uint8_t *out, size_t blocks)
{
    if (ctx == nullptr) {
        return false;
    }
    /* EVP takes int lengths: large requests go in slices. */
    const size_t maxBlocks = (INT_MAX / VORN_AES_BLOCK) & ~size_t(0xFFF);
    while (blocks > 0) {
        size_t n = blocks < maxBlocks ? blocks : maxBlocks;
        int outLength = 0;
        if (EVP_CipherUpdate(ctx, out, &outLength, in, int(n * VORN_AES_BLOCK)) != 1 ||
            outLength != int(n * VORN_AES_BLOCK)) {
            return false;
        }
        in += n * VORN_AES_BLOCK;
        out += n * VORN_AES_BLOCK;
        blocks -= n;
    }
    return true;
}

} // namespace

VornAesEcb::~VornAesEcb()
{
    EVP_CIPHER_CTX_free(dec_);
    EVP_CIPHER_CTX_free(enc_);
}

bool VornAesEcb::setKey(const void *passphrase, size_t length, bool forDecrypt, bool forEncrypt)
{
    unsigned char key[VORN_AES_KEY];
    memset(key, 0, sizeof key);
    if (passphrase != nullptr && length > 0) {
        memcpy(key, passphrase, length < sizeof key ? length : sizeof key);
    }
    EVP_CIPHER_CTX_free(dec_);
    EVP_CIPHER_CTX_free(enc_);
    dec_ = forDecrypt ? makeContext(key, 0) : nullptr;
    enc_ = forEncrypt ? makeContext(key, 1) : nullptr;
    vornWipeSecret(key, sizeof key);
    return (!forDecrypt || dec_ != nullptr) && (!forEncrypt || enc_ != nullptr);
}

bool VornAesEcb::decrypt(const uint8_t *in, uint8_t *out, size_t blocks)
{
    return run(dec_, in, out, blocks);
}

bool VornAesEcb::encrypt(const uint8_t *in, uint8_t *out, size_t blocks)
{
    return run(enc_, in, out, blocks);
}
