/*
 * mtls_platform.h -- the OpenSSL 3 entry points the TLS package calls,
 * reached through one table that the Linux layer fills by opening libssl on
 * the first use of the package (scripts that never use TLS do not load it).
 * The package never calls OpenSSL directly: it is not linked against it.
 */
#ifndef MTLS_PLATFORM_H
#define MTLS_PLATFORM_H

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <stddef.h>

#include <string>

#define MTLS_SSL_FUNCTIONS(X)                                                                      \
    X(OpenSSL_version) X(OPENSSL_cleanse) X(OPENSSL_sk_num) X(OPENSSL_sk_value)                    \
    X(ERR_get_error) X(ERR_clear_error) X(ERR_error_string_n)                                      \
    X(BIO_meth_new) X(BIO_meth_free) X(BIO_meth_set_write) X(BIO_meth_set_read)                   \
    X(BIO_meth_set_ctrl) X(BIO_meth_set_create) X(BIO_meth_set_destroy) X(BIO_new) X(BIO_free)    \
    X(BIO_set_data) X(BIO_get_data) X(BIO_set_init) X(BIO_set_flags) X(BIO_clear_flags)           \
    X(BIO_new_mem_buf) X(BIO_get_new_index)                                                                           \
    X(PEM_read_bio_X509) X(PEM_read_bio_PrivateKey) X(PEM_read_bio_Parameters) X(d2i_X509)        \
    X(d2i_AutoPrivateKey) X(X509_free) X(X509_digest) X(EVP_PKEY_free) X(EVP_sha1) X(EVP_sha256)  \
    X(X509_STORE_add_cert) X(X509_verify_cert_error_string)                                        \
    X(TLS_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_options)           \
    X(SSL_CTX_set_verify) X(SSL_CTX_get_cert_store) X(SSL_CTX_set_default_verify_paths)           \
    X(SSL_CTX_use_certificate) X(SSL_CTX_use_PrivateKey) X(SSL_CTX_check_private_key)             \
    X(SSL_CTX_set_cipher_list) X(SSL_CTX_set_ciphersuites) X(SSL_CTX_get_ciphers)                 \
    X(SSL_CTX_set_alpn_protos) X(SSL_CTX_set_alpn_select_cb) X(SSL_select_next_proto)             \
    X(SSL_CTX_set0_tmp_dh_pkey)                                                                    \
    X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_set_bio) X(SSL_set_connect_state)                    \
    X(SSL_set_accept_state) X(SSL_do_handshake) X(SSL_read) X(SSL_write) X(SSL_get_error)         \
    X(SSL_shutdown) X(SSL_pending) X(SSL_set1_host) X(SSL_get_verify_result) X(SSL_get_version)   \
    X(SSL_get_current_cipher) X(SSL_CIPHER_get_bits) X(SSL_CIPHER_standard_name)                  \
    X(SSL_CIPHER_get_name) X(SSL_CIPHER_get_version) X(SSL_get1_peer_certificate)                 \
    X(SSL_get0_alpn_selected) X(SSL_is_init_finished) X(SSL_CTX_up_ref) X(SSL_get_rbio) X(EVP_Digest)    \
    X(X509_get_default_cert_file) X(X509_get_default_cert_file_env) X(X509_get_default_cert_dir)     \
    X(X509_get_default_cert_dir_env)

/* The entry points, each typed after its OpenSSL declaration. */
struct MtlsSsl {
#define MTLS_SSL_FIELD(name) decltype(&::name) name;
    MTLS_SSL_FUNCTIONS(MTLS_SSL_FIELD)
#undef MTLS_SSL_FIELD
};

/* The table, loading libssl on the first call; null when the library or one
 * of its entry points cannot be found (the reason goes to *why when given). */
const MtlsSsl *MtlsP_ssl(const char **why);

/* The most a certificate, key, trust or parameter file may hold: far above
 * any real bundle, and a device such as /dev/zero or a huge file named by
 * mistake ends in an error instead of taking all memory (and the OpenSSL
 * readers take an int length). */
constexpr size_t kMtlsMaxFileBytes = size_t(64) << 20;

/* The whole content of the file at a native path into *bytes (read into
 * one buffer sized from the file's status, so that a key's bytes are not
 * left behind in buffers that grew); false when it cannot be opened or
 * read, or holds more than kMtlsMaxFileBytes. */
bool MtlsP_readFile(const char *path, std::string *bytes);

/* Zeroes the bytes with a fill the compiler cannot drop, at memset's speed
 * rather than a byte at a time: every channel wipes the material of its
 * context key and the files that were read for it. */
void MtlsP_wipe(void *bytes, size_t count);

/* The status of a file or directory that changes when it is replaced or
 * written, or a file is added to or removed from it (device, inode, size,
 * modification and change times); "-" when there is none. */
std::string MtlsP_fileStatus(const char *path);

#endif /* MTLS_PLATFORM_H */
