/*
 * aes_ecb.cpp -- AES-256 in independent blocks through OpenSSL's EVP
 * interface. The contexts hold the key schedules; freeing a context cleanses
 * them, and the 32-byte key built from the pass phrase is wiped here.
 *
 * libcrypto is not linked: it is opened the first time a key is set, and
 * the few EVP entry points used here are reached through a small table.
 * Loading and relocating libcrypto is a large part of a process start-up,
 * and most runs of the engine never decrypt anything. When the library
 * cannot be opened, setKey fails as it does when OpenSSL refuses a key.
 */
#include "aes_ecb.h"

#include <limits.h>
#include <string.h>

#include <mutex>

#include <openssl/evp.h>

#include "engine_platform.h"
#include "jovsal/stub.h"
#include "secret_wipe.h"

namespace {

/* The EVP entry points the cipher calls, looked up once. */
struct EvpTable {
    decltype(&EVP_CIPHER_CTX_new) ctxNew;
    decltype(&EVP_CIPHER_CTX_free) ctxFree;
    decltype(&EVP_CipherInit_ex) cipherInit;
    decltype(&EVP_CIPHER_CTX_set_padding) setPadding;
    decltype(&EVP_CipherUpdate) cipherUpdate;
    decltype(&EVP_aes_256_ecb) aes256Ecb;
};

EvpTable evp;
bool evpLoaded = false;
std::once_flag evpOnce;

template <typename T>
bool lookUp(void *library, const char *name, T *slot)
{
    *slot = reinterpret_cast<T>(JovStub_findSymbol(library, name, nullptr));
    return *slot != nullptr;
}

/* Opens the system's libcrypto (see VornP_openCrypto) and fills the
 * table. */
void openCrypto()
{
    void *library = VornP_openCrypto(nullptr);
    if (library == nullptr) {
        return;
    }
    EvpTable table;
    if (lookUp(library, "EVP_CIPHER_CTX_new", &table.ctxNew) &&
        lookUp(library, "EVP_CIPHER_CTX_free", &table.ctxFree) &&
        lookUp(library, "EVP_CipherInit_ex", &table.cipherInit) &&
        lookUp(library, "EVP_CIPHER_CTX_set_padding", &table.setPadding) &&
        lookUp(library, "EVP_CipherUpdate", &table.cipherUpdate) &&
        lookUp(library, "EVP_aes_256_ecb", &table.aes256Ecb)) {
        evp = table;
        evpLoaded = true;
    }
}

/* True when the EVP entry points are available. */
bool loadCrypto()
{
    std::call_once(evpOnce, openCrypto);
    return evpLoaded;
}

/* Frees a context; contexts only exist once the library is loaded. */
void freeContext(EVP_CIPHER_CTX *ctx)
{
    if (ctx != nullptr) {
        evp.ctxFree(ctx);
    }
}

EVP_CIPHER_CTX *makeContext(const unsigned char *key, int encrypt)
{
    EVP_CIPHER_CTX *ctx = evp.ctxNew();
    if (ctx == nullptr) {
        return nullptr;
    }
    if (evp.cipherInit(ctx, evp.aes256Ecb(), nullptr, key, nullptr, encrypt) != 1 ||
        evp.setPadding(ctx, 0) != 1) {
        evp.ctxFree(ctx);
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
        if (evp.cipherUpdate(ctx, out, &outLength, in, int(n * VORN_AES_BLOCK)) != 1 ||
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
    freeContext(dec_);
    freeContext(enc_);
}

bool VornAesEcb::setKey(const void *passphrase, size_t length, bool forDecrypt, bool forEncrypt)
{
    unsigned char key[VORN_AES_KEY];
    memset(key, 0, sizeof key);
    if (passphrase != nullptr && length > 0) {
        memcpy(key, passphrase, length < sizeof key ? length : sizeof key);
    }
    freeContext(dec_);
    freeContext(enc_);
    dec_ = nullptr;
    enc_ = nullptr;
    if (!loadCrypto()) {
        vornWipeSecret(key, sizeof key);
        return false;
    }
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
