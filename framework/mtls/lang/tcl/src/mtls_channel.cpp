/*
 * mtls_channel.cpp -- the TLS context of a channel over OpenSSL 3 (trust
 * anchors, own chain and key, protocol range, cipher suites, DH parameters,
 * ALPN; shared by the channels of one configuration), the connection's SNI
 * and host check, and the stacked channel type "mtls" that steps
 * the handshake and moves application data through the channel below. The
 * commands and option sets live in mtls_cmds.cpp.
 */
#include "mtls_internal.h"

#include "jovsal/assert.h"
#include "jovsal/text.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

namespace {

enum class State { PreInit, Initialised, Handshaking, Connected, Failed };

/* The bytes a context is built from (files and directory listings), read
 * once so that the context and the key it is cached under agree. */
struct ContextInputs {
    struct File {
        std::string path;
        bool ok;
        std::string bytes;
    };
    std::vector<File> files;
    std::vector<std::pair<std::string, std::vector<std::string>>> listings;
    ContextInputs() = default;
    ContextInputs(const ContextInputs &) = delete;
    ContextInputs &operator=(const ContextInputs &) = delete;
    ~ContextInputs()
    {
        for (File &f : files) {
            mtlsWipe(f.bytes); // a key file may be among them
        }
    }
    const File *file(const std::string &path) const
    {
        for (const File &f : files) {
            if (f.path == path) {
                return &f;
            }
        }
        return nullptr;
    }
    const std::vector<std::string> *listing(const std::string &path) const
    {
        for (const auto &l : listings) {
            if (l.first == path) {
                return &l.second;
            }
        }
        return nullptr;
    }
};

} // namespace

struct MtlsChannel {
    const MtlsSsl *ssl = nullptr;
    SSL_CTX *ctx = nullptr;
    SSL *session = nullptr;
    const ContextInputs *inputs = nullptr; /* while the context is built */
    Tcl_Channel below = nullptr;
    Tcl_Channel self = nullptr;
    Tcl_TimerToken timer = nullptr;
    int watchMask = 0;
    /* TCL_READABLE while the session can only go on with bytes from the
     * peer (a handshake or a write waiting for them), else 0. */
    int waitsForPeer = 0;
    bool nonBlocking = false;
    bool closed = false;
    int busy = 0;           /* depth of library calls that reach the channel below */
    bool verifying = false; /* the peer's chain is checked against the trust store */
    bool client = false;    /* the connecting side */
    bool dataSeen = false;  /* an application byte has arrived */
    State state = State::PreInit;
    std::string message, backend, ioError;
    std::vector<unsigned char> alpnWire; /* length-prefixed names */
    MtlsOptionSet *options = nullptr;
};

namespace {

/* "%s. IO error: %s. SSL backend: %s" and its shorter forms. */
std::string composedText(const MtlsChannel *s)
{
    const std::string &m = s->message, &b = s->backend, &i = s->ioError;
    std::string text;
    if (!m.empty()) {
        text = m;
        if (!i.empty()) {
            text += ". IO error: " + i;
        }
        if (!b.empty()) {
            text += ". SSL backend: " + b;
        }
    } else if (b.empty()) {
        text = i.empty() ? "Unknown error" : i;
    } else {
        text = i.empty() ? b : b + ". IO error: " + i;
    }
    return text.substr(0, 511);
}

/* OpenSSL's text for the oldest queued error (the queue is emptied); its
 * code goes to *oldest when asked. */
std::string libraryText(const MtlsSsl *ssl, unsigned long *oldest = nullptr)
{
    unsigned long code = ssl->ERR_get_error();
    if (oldest != nullptr) {
        *oldest = code;
    }
    unsigned long last = code;
    while (last != 0) {
        last = ssl->ERR_get_error();
    }
    if (code == 0) {
        return "unknown error";
    }
    char buffer[256];
    ssl->ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

/* An error that reports a fatal alert the peer sent. */
bool isPeerAlert(unsigned long code)
{
    return code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) >= SSL_AD_REASON_OFFSET;
}

/* The table, loaded before any channel exists. */
const MtlsSsl *api()
{
    return MtlsP_ssl(nullptr);
}

/* ---- the transport: a BIO over the channel below ---- */

MtlsChannel *bioOwner(BIO *bio)
{
    return static_cast<MtlsChannel *>(api()->BIO_get_data(bio));
}

int bioWrite(BIO *bio, const char *bytes, int count)
{
    MtlsChannel *s = bioOwner(bio);
    api()->BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (s->closed) {
        return -1;  // closed by a script of the channel below: nothing to write to
    }
    if (count <= 0) {
        return 0;
    }
    int n = Tcl_WriteRaw(s->below, bytes, count);
    if (s->closed) {
        return -1;  // the write ran a script that closed the TLS channel
    }
    if (n == count) {
        return n;
    }
    int error = Tcl_GetErrno();
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        api()->BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
        return -1;
    }
    if (error != 0 && error != EAGAIN && error != EWOULDBLOCK) {
        s->ioError = std::string("unsuccessful write: ") + Tcl_ErrnoMsg(error) + " (" +
                     std::to_string(error) + ")";
    }
    return n;
}

int bioRead(BIO *bio, char *buffer, int count)
{
    MtlsChannel *s = bioOwner(bio);
    api()->BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (s->closed) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    Tcl_SetErrno(0);
    int n = Tcl_ReadRaw(s->below, buffer, count);
    if (s->closed) {
        return -1;  // the read ran a script that closed the TLS channel
    }
    if (n > 0) {
        return n;
    }
    int error = Tcl_GetErrno();
    if (Tcl_Eof(s->below)) {
        return 0;
    }
    if (n == 0 || error == EAGAIN || error == EWOULDBLOCK) {
        api()->BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
        return -1;
    }
    if (error != 0) {
        s->ioError = std::string("unsuccessful read: ") + Tcl_ErrnoMsg(error) + " (" +
                     std::to_string(error) + ")";
    }
    return -1;
}

/* Raw writes reach the channel below's driver directly, so a flush has
 * nothing to do (flushing the stacked channel would come back here). */
long bioCtrl(BIO *, int command, long, void *)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO *bio)
{
    api()->BIO_set_init(bio, 1);
    return 1;
}

int bioDestroy(BIO *)
{
    return 1;
}

/* ---- context set-up ---- */

/* The bytes of a file: a path of the native filesystem read directly, any
 * other (an archive's) through Tcl. `value`, when given, is the script's
 * value naming the path: Tcl keeps what it resolved about a path in the
 * value, so a script passing the same value again has nothing looked up. */
bool readFile(const std::string &path, Tcl_Obj *value, std::string *bytes)
{
    Tcl_Obj *pathObj = value != nullptr ? value : Tcl_NewStringObj(path.c_str(), -1);
    Tcl_IncrRefCount(pathObj);
    const char *native = static_cast<const char *>(Tcl_FSGetNativePath(pathObj));
    if (native != nullptr) {
        bool ok = MtlsP_readFile(native, bytes);
        Tcl_DecrRefCount(pathObj);
        return ok;
    }
    Tcl_Channel channel = Tcl_FSOpenFileChannel(nullptr, pathObj, "rb", 0);
    Tcl_DecrRefCount(pathObj);
    if (channel == nullptr) {
        return false;
    }
    Tcl_Obj *data = Tcl_NewObj();
    Tcl_IncrRefCount(data);
    // One byte over the bound tells a file that is too large.
    bool ok = Tcl_ReadChars(channel, data, static_cast<int>(kMtlsMaxFileBytes) + 1, 0) >= 0;
    Tcl_Close(nullptr, channel);
    int length = 0;
    const unsigned char *raw = Tcl_GetByteArrayFromObj(data, &length);
    ok = ok && static_cast<size_t>(length) <= kMtlsMaxFileBytes;
    bytes->assign(reinterpret_cast<const char *>(raw), static_cast<size_t>(length));
    Tcl_DecrRefCount(data);
    return ok;
}

/* The bytes of a file the context is built from: those read for its cache
 * key when there are, else read now. */
bool readInput(const MtlsChannel *s, const std::string &path, std::string *bytes)
{
    if (s->inputs != nullptr) {
        if (const ContextInputs::File *f = s->inputs->file(path)) {
            *bytes = f->bytes;
            return f->ok;
        }
    }
    return readFile(path, nullptr, bytes);
}

/* The files of a directory (by Tcl, so archive paths work too). */
std::vector<std::string> listDirectory(const std::string &path)
{
    Tcl_Obj *dir = Tcl_NewStringObj(path.c_str(), -1);
    Tcl_Obj *files = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(dir);
    Tcl_IncrRefCount(files);
    Tcl_GlobTypeData types = {TCL_GLOB_TYPE_FILE, 0, nullptr, nullptr};
    std::vector<std::string> names;
    if (Tcl_FSMatchInDirectory(nullptr, files, dir, "*", &types) == TCL_OK) {
        int n = 0;
        Tcl_Obj **elements = nullptr;
        Tcl_ListObjGetElements(nullptr, files, &n, &elements);
        for (int i = 0; i < n; i++) {
            names.emplace_back(Tcl_GetString(elements[i]));
        }
    }
    Tcl_DecrRefCount(files);
    Tcl_DecrRefCount(dir);
    return names;
}

/* Every certificate of PEM text, or the one DER certificate. */
std::vector<X509 *> parseCertificates(const MtlsSsl *ssl, const std::string &bytes)
{
    std::vector<X509 *> certs;
    if (bytes.find("-----BEGIN") != std::string::npos) {
        BIO *bio = ssl->BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        for (X509 *c; bio != nullptr && (c = ssl->PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr;) {
            certs.push_back(c);
        }
        ssl->BIO_free(bio);
    } else {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
        X509 *c = ssl->d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
        if (c != nullptr) {
            certs.push_back(c);
        }
    }
    ssl->ERR_clear_error();
    return certs;
}

EVP_PKEY *parseKey(const MtlsSsl *ssl, const std::string &bytes, const std::string &password)
{
    EVP_PKEY *key = nullptr;
    if (bytes.find("-----BEGIN") != std::string::npos) {
        BIO *bio = ssl->BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (bio != nullptr) {
            // OpenSSL's default callback takes the last argument as the phrase.
            key = ssl->PEM_read_bio_PrivateKey(bio, nullptr, nullptr,
                                               const_cast<char *>(password.c_str()));
            ssl->BIO_free(bio);
        }
    } else {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
        key = ssl->d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size()));
    }
    return key;
}

/* Our suite name (IANA with - for _, TLS 1.3 suites as TLS1-3-...). */
std::string suiteName(const MtlsSsl *ssl, const SSL_CIPHER *cipher)
{
    const char *standard = ssl->SSL_CIPHER_standard_name(cipher);
    std::string name = standard != nullptr ? standard : ssl->SSL_CIPHER_get_name(cipher);
    bool tls13 = strcmp(ssl->SSL_CIPHER_get_version(cipher), "TLSv1.3") == 0;
    if (tls13 && name.rfind("TLS_", 0) == 0) {
        name = "TLS1-3-" + name.substr(4);
    }
    for (char &c : name) {
        c = c == '_' ? '-' : c;
    }
    return name;
}

/* Every suite OpenSSL knows, with its OpenSSL name and protocol. */
struct Suite {
    std::string ours, openssl;
    bool tls13;
};

std::vector<Suite> allSuites(const MtlsSsl *ssl, const char *list)
{
    std::vector<Suite> suites;
    SSL_CTX *ctx = ssl->SSL_CTX_new(ssl->TLS_method());
    if (ctx == nullptr) {
        return suites;
    }
    if (list != nullptr) {
        ssl->SSL_CTX_set_cipher_list(ctx, list);
    }
    STACK_OF(SSL_CIPHER) *stack = ssl->SSL_CTX_get_ciphers(ctx);
    int n = stack != nullptr ? ssl->OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK *>(stack)) : 0;
    for (int i = 0; i < n; i++) {
        auto *c = static_cast<const SSL_CIPHER *>(
            ssl->OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK *>(stack), i));
        suites.push_back({suiteName(ssl, c), ssl->SSL_CIPHER_standard_name(c) != nullptr &&
                                                     strcmp(ssl->SSL_CIPHER_get_version(c), "TLSv1.3") == 0
                                                 ? ssl->SSL_CIPHER_standard_name(c)
                                                 : ssl->SSL_CIPHER_get_name(c),
                          strcmp(ssl->SSL_CIPHER_get_version(c), "TLSv1.3") == 0});
    }
    ssl->SSL_CTX_free(ctx);
    ssl->ERR_clear_error();
    return suites;
}

/* A server's choice from the client's offer. The context may serve many
 * channels: the channel is the one owning the connection's transport. */
int selectAlpn(SSL *session, const unsigned char **out, unsigned char *outLength, const unsigned char *in,
               unsigned int inLength, void *)
{
    MtlsChannel *s = bioOwner(api()->SSL_get_rbio(session));
    unsigned char *selected = nullptr;
    if (api()->SSL_select_next_proto(&selected, outLength, s->alpnWire.data(),
                                     static_cast<unsigned>(s->alpnWire.size()), in,
                                     inLength) != OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

/* Adds the parsed certificates of bytes to the store; the count added. */
int addCertificates(const MtlsSsl *ssl, X509_STORE *store, const std::string &bytes)
{
    std::vector<X509 *> certs = parseCertificates(ssl, bytes);
    for (X509 *c : certs) {
        ssl->X509_STORE_add_cert(store, c);
        ssl->X509_free(c);
    }
    return static_cast<int>(certs.size());
}

/* The anchors of every file in the directory; the count added. */
int addDirectoryAnchors(const MtlsChannel *s, X509_STORE *store, const std::string &path)
{
    const std::vector<std::string> *known = s->inputs != nullptr ? s->inputs->listing(path) : nullptr;
    std::vector<std::string> names = known != nullptr ? *known : listDirectory(path);
    int found = 0;
    std::string bytes;
    for (const std::string &name : names) {
        if (readInput(s, name, &bytes)) {
            found += addCertificates(s->ssl, store, bytes);
        }
    }
    return found;
}

/* Trust anchors: the named file and directory, else the system's
 * (SSL_CERT_FILE and SSL_CERT_DIR override the system bundle). False with
 * the backend text set. */
bool setupTrust(MtlsChannel *s, const MtlsConfig &config)
{
    const MtlsSsl *ssl = s->ssl;
    X509_STORE *store = ssl->SSL_CTX_get_cert_store(s->ctx);
    if (!config.caFile.empty()) {
        std::string bytes;
        if (!readInput(s, config.caFile, &bytes)) {
            s->backend = "Failed to read the CA file: " + config.caFile;
            return false;
        }
        int added = addCertificates(ssl, store, bytes);
        ssl->ERR_clear_error();
        if (added == 0) {
            s->backend = "Failed to parse CA certificate(s) from the file: " + config.caFile;
            return false;
        }
    }
    if (!config.caDir.empty()) {
        int found = addDirectoryAnchors(s, store, config.caDir);
        ssl->ERR_clear_error();
        if (found == 0) {
            s->backend = "Failed to parse CA certificate(s) from the directory: " + config.caDir;
            return false;
        }
    }
    // The system bundle is only worth parsing when the peer is checked:
    // loading it costs tens of milliseconds per connection.
    if (config.require && config.caFile.empty() && config.caDir.empty()) {
        ssl->SSL_CTX_set_default_verify_paths(s->ctx);
        ssl->ERR_clear_error();
    }
    return true;
}

/* The private key from the key file or value, checked against the
 * certificate in use. False with the backend text set. */
bool setupOwnKey(MtlsChannel *s, const MtlsConfig &config)
{
    const MtlsSsl *ssl = s->ssl;
    std::string keyBytes = config.key;
    if (!config.keyFile.empty() && !readInput(s, config.keyFile, &keyBytes)) {
        s->backend = "Failed to read the key file: " + config.keyFile;
        return false;
    }
    if (keyBytes.empty()) {
        return true;
    }
    EVP_PKEY *key = parseKey(ssl, keyBytes, config.password);
    mtlsWipe(keyBytes);
    if (key == nullptr) {
        s->backend = "Failed to parse the private key: " + libraryText(ssl);
        return false;
    }
    bool ok = ssl->SSL_CTX_use_PrivateKey(s->ctx, key) == 1 && ssl->SSL_CTX_check_private_key(s->ctx) == 1;
    ssl->EVP_PKEY_free(key);
    if (!ok) {
        s->backend = "The private key does not match the certificate: " + libraryText(ssl);
        return false;
    }
    return true;
}

/* Own chain and key, when a certificate is given. False with the backend
 * text set. */
bool setupOwnChain(MtlsChannel *s, const MtlsConfig &config)
{
    if (config.certFile.empty() && config.cert.empty()) {
        return true;
    }
    const MtlsSsl *ssl = s->ssl;
    std::string bytes;
    if (!config.certFile.empty() && !readInput(s, config.certFile, &bytes)) {
        s->backend = "Failed to load the client certificate from the file \"" + config.certFile + "\"";
        return false;
    }
    std::vector<X509 *> chain = parseCertificates(ssl, config.certFile.empty() ? config.cert : bytes);
    if (chain.empty()) {
        s->backend = config.certFile.empty() ? "Failed to parse client certificate(s)"
                                             : "Failed to parse client certificate(s) from the file: " +
                                                   config.certFile;
        return false;
    }
    bool ok = ssl->SSL_CTX_use_certificate(s->ctx, chain[0]) == 1;
    ssl->X509_free(chain[0]);
    for (size_t i = 1; i < chain.size(); i++) {
        // The context takes these references.
        if (!ok || ssl->SSL_CTX_ctrl(s->ctx, SSL_CTRL_EXTRA_CHAIN_CERT, 0, chain[i]) != 1) {
            ssl->X509_free(chain[i]);
        }
    }
    if (!ok) {
        s->backend = libraryText(ssl);
        return false;
    }
    return setupOwnKey(s, config);
}

/* Cipher suites by our names; *use12 and *use13 drop a protocol the list
 * gives no suite. False with the backend text set. */
bool setupCiphers(MtlsChannel *s, const MtlsConfig &config, bool *use12, bool *use13)
{
    const MtlsSsl *ssl = s->ssl;
    std::vector<Suite> known = allSuites(ssl, "ALL:COMPLEMENTOFALL");
    std::string list12, list13;
    for (const std::string &name : config.ciphers) {
        const Suite *match = nullptr;
        for (const Suite &k : known) {
            if (Jov_strcasecmp(k.ours.c_str(), name.c_str()) == 0) {
                match = &k;
            }
        }
        if (match == nullptr) {
            s->backend = "invalid cipher \"" + name + "\" specified";
            return false;
        }
        std::string &list = match->tls13 ? list13 : list12;
        list += (list.empty() ? "" : ":") + match->openssl;
    }
    // A list without suites of one protocol leaves that protocol none.
    if (ssl->SSL_CTX_set_cipher_list(s->ctx, list12.empty() ? "-ALL" : list12.c_str()) != 1 && !list12.empty()) {
        s->backend = libraryText(ssl);
        return false;
    }
    if (ssl->SSL_CTX_set_ciphersuites(s->ctx, list13.c_str()) != 1) {
        s->backend = libraryText(ssl);
        return false;
    }
    ssl->ERR_clear_error();
    // OpenSSL refuses a range whose newest protocol has no suite: a
    // list naming only one protocol's suites keeps to that protocol.
    *use12 = *use12 && !list12.empty();
    *use13 = *use13 && !list13.empty();
    if (!*use12 && !*use13) {
        s->backend = "no cipher suite of an enabled protocol is specified";
        return false;
    }
    return true;
}

/* Protocol range (TLS 1.2 and 1.3 only), modes, peer checking and cipher
 * suites. False with the backend text set. */
bool setupProtocols(MtlsChannel *s, const MtlsConfig &config)
{
    const MtlsSsl *ssl = s->ssl;
    SSL_CTX *ctx = s->ctx;
    if (!config.tls12 && !config.tls13) {
        s->backend = "both TLS1.2 and TLS1.3 protocols are disabled";
        return false;
    }
    bool use12 = config.tls12, use13 = config.tls13;
    ssl->SSL_CTX_ctrl(ctx, SSL_CTRL_MODE,
                      SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    ssl->SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // One context serves every channel of the same configuration: no
    // connection may resume another's session (and skip its checks).
    ssl->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr);
    ssl->SSL_CTX_set_verify(ctx, config.require ? SSL_VERIFY_PEER | (config.server ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0)
                                                : SSL_VERIFY_NONE,
                            nullptr);
    if (!config.ciphers.empty() && !setupCiphers(s, config, &use12, &use13)) {
        return false;
    }
    ssl->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, use12 ? TLS1_2_VERSION : TLS1_3_VERSION, nullptr);
    ssl->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, use13 ? TLS1_3_VERSION : TLS1_2_VERSION, nullptr);
    return true;
}

/* The Diffie-Hellman parameters file, when given. False with the backend
 * text set. */
bool setupDhParams(MtlsChannel *s, const MtlsConfig &config)
{
    if (config.dhParams.empty()) {
        return true;
    }
    const MtlsSsl *ssl = s->ssl;
    std::string bytes;
    if (!readInput(s, config.dhParams, &bytes)) {
        s->backend = "Failed to read the DH parameters: " + config.dhParams;
        return false;
    }
    BIO *bio = ssl->BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    EVP_PKEY *dh = bio != nullptr ? ssl->PEM_read_bio_Parameters(bio, nullptr) : nullptr;
    ssl->BIO_free(bio);
    if (dh == nullptr || ssl->SSL_CTX_set0_tmp_dh_pkey(s->ctx, dh) != 1) {
        ssl->EVP_PKEY_free(dh);
        s->backend = "Failed to load the DH parameters: " + libraryText(ssl);
        return false;
    }
    return true;
}

/* The ALPN names length-prefixed, as sent; false for a name that cannot be. */
bool alpnWireOf(const MtlsConfig &config, std::vector<unsigned char> *wire)
{
    wire->clear();
    for (const std::string &name : config.alpn) {
        if (name.empty() || name.size() > 255) {
            return false;
        }
        wire->push_back(static_cast<unsigned char>(name.size()));
        wire->insert(wire->end(), name.begin(), name.end());
    }
    return true;
}

/* ALPN: offered by a client, chosen from by a server. False with the
 * backend text set. */
bool setupAlpn(MtlsChannel *s, const MtlsConfig &config)
{
    const MtlsSsl *ssl = s->ssl;
    if (!alpnWireOf(config, &s->alpnWire)) {
        s->backend = "invalid ALPN protocol name";
        return false;
    }
    if (!s->alpnWire.empty()) {
        if (config.server) {
            ssl->SSL_CTX_set_alpn_select_cb(s->ctx, selectAlpn, nullptr);
        } else if (ssl->SSL_CTX_set_alpn_protos(s->ctx, s->alpnWire.data(),
                                                static_cast<unsigned>(s->alpnWire.size())) != 0) {
            s->backend = "failed to alloc alpn";
            return false;
        }
    }
    return true;
}

/* The connection object in its role, with the server name a client sends
 * and checks. False with the backend text set. */
bool setupSession(MtlsChannel *s, const MtlsConfig &config)
{
    const MtlsSsl *ssl = s->ssl;
    s->session = ssl->SSL_new(s->ctx);
    if (s->session == nullptr) {
        s->backend = libraryText(ssl);
        return false;
    }
    if (config.server) {
        ssl->SSL_set_accept_state(s->session);
        return true;
    }
    // A verifying client always checks the host name: a trusted chain
    // alone would let any certificate stand for any host.
    if (config.require && config.serverName.empty()) {
        s->backend = "no server name to check the server's certificate against (use -servername)";
        return false;
    }
    if (!config.serverName.empty()) {
        if (ssl->SSL_ctrl(s->session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char *>(config.serverName.c_str())) != 1 ||
            (config.require && ssl->SSL_set1_host(s->session, config.serverName.c_str()) != 1)) {
            s->backend = "invalid server name \"" + config.serverName + "\"";
            return false;
        }
    }
    ssl->SSL_set_connect_state(s->session);
    return true;
}

/* The BIO that carries the records over the channel below. False with the
 * backend text set. */
bool setupTransport(MtlsChannel *s)
{
    const MtlsSsl *ssl = s->ssl;
    // One method for the process: its type index is drawn from a small
    // counter OpenSSL keeps.
    static BIO_METHOD *method = nullptr;
    static std::once_flag once;
    std::call_once(once, [ssl] {
        method = ssl->BIO_meth_new(ssl->BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mtls");
        if (method != nullptr) {
            ssl->BIO_meth_set_write(method, bioWrite);
            ssl->BIO_meth_set_read(method, bioRead);
            ssl->BIO_meth_set_ctrl(method, bioCtrl);
            ssl->BIO_meth_set_create(method, bioCreate);
            ssl->BIO_meth_set_destroy(method, bioDestroy);
        }
    });
    BIO *bio = method != nullptr ? ssl->BIO_new(method) : nullptr;
    if (bio == nullptr) {
        s->backend = "failed to create the transport";
        return false;
    }
    ssl->BIO_set_data(bio, s);
    ssl->SSL_set_bio(s->session, bio, bio);
    ssl->ERR_clear_error();
    return true;
}

/* ---- contexts shared by channels of one configuration ----
 *
 * Building a context (a new library context, the trust store parsed from
 * its files, the own chain and key) costs more than a full handshake on
 * loopback, so a finished context is kept under a digest of everything it
 * was built from: the options and the bytes of every file it read. The
 * files are read again for every channel, so a changed file makes a new
 * context; the system's bundle is known by its name and file status. */

/* Appends a length-prefixed field to the key material. */
void addField(std::string *material, const std::string &field)
{
    size_t n = field.size();
    for (int i = 0; i < 8; i++) {
        material->push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    material->append(field);
}

void addFile(ContextInputs *inputs, std::string *material, const std::string &path, Tcl_Obj *value = nullptr)
{
    if (inputs->file(path) != nullptr) {
        return;
    }
    ContextInputs::File f{path, false, {}};
    f.ok = readFile(path, value, &f.bytes);
    addField(material, path);
    addField(material, f.ok ? "1" : "0");
    addField(material, f.bytes);
    inputs->files.push_back(std::move(f));
}

/* The system bundle's names (after SSL_CERT_FILE and SSL_CERT_DIR) and the
 * status of its file and directory. */
void addSystemTrust(const MtlsSsl *ssl, std::string *material)
{
    const char *file = getenv(ssl->X509_get_default_cert_file_env());
    const char *dir = getenv(ssl->X509_get_default_cert_dir_env());
    file = file != nullptr ? file : ssl->X509_get_default_cert_file();
    dir = dir != nullptr ? dir : ssl->X509_get_default_cert_dir();
    addField(material, file);
    addField(material, MtlsP_fileStatus(file));
    // OpenSSL's directory lookup may hold several directories.
    std::string dirs = dir;
    addField(material, dirs);
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        end = end == std::string::npos ? dirs.size() : end;
        addField(material, MtlsP_fileStatus(dirs.substr(start, end - start).c_str()));
        start = end + 1;
    }
}

/* Reads what the context of the configuration is built from and returns
 * the digest it is cached under (empty when it cannot be made). Only the
 * digest is kept: no key or pass phrase stays in the cache. */
std::string contextKey(const MtlsSsl *ssl, const MtlsConfig &config, ContextInputs *inputs)
{
    std::string material;
    for (const std::string *field : {&config.caDir, &config.caFile, &config.certFile, &config.cert, &config.dhParams,
                                     &config.keyFile, &config.key, &config.password}) {
        addField(&material, *field);
    }
    addField(&material, std::string{config.require ? '1' : '0', config.server ? '1' : '0', config.tls12 ? '1' : '0',
                                    config.tls13 ? '1' : '0'});
    for (const std::vector<std::string> *list : {&config.ciphers, &config.alpn}) {
        addField(&material, std::to_string(list->size()));
        for (const std::string &name : *list) {
            addField(&material, name);
        }
    }
    const std::pair<const std::string *, Tcl_Obj *> files[] = {{&config.caFile, config.caFileValue},
                                                               {&config.certFile, config.certFileValue},
                                                               {&config.keyFile, config.keyFileValue},
                                                               {&config.dhParams, config.dhParamsValue}};
    for (const auto &[path, value] : files) {
        if (!path->empty()) {
            addFile(inputs, &material, *path, value);
        }
    }
    if (!config.caDir.empty()) {
        std::vector<std::string> names = listDirectory(config.caDir);
        addField(&material, std::to_string(names.size()));
        for (const std::string &name : names) {
            addFile(inputs, &material, name);
        }
        inputs->listings.emplace_back(config.caDir, std::move(names));
    }
    if (config.require && config.caFile.empty() && config.caDir.empty()) {
        addSystemTrust(ssl, &material);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = ssl->EVP_Digest(material.data(), material.size(), digest, &length, ssl->EVP_sha256(), nullptr) == 1;
    mtlsWipe(material);
    ssl->ERR_clear_error();
    return ok ? std::string(reinterpret_cast<const char *>(digest), length) : std::string();
}

struct CachedContext {
    std::string key;
    SSL_CTX *ctx;
};

constexpr size_t kCachedContexts = 16;
std::mutex cacheLock;
/* The most recently used last. Never destroyed: the contexts stay with the
 * library for the rest of the process, reachable from here. */
std::vector<CachedContext> &cache = *new std::vector<CachedContext>;

/* A reference to the context cached under key, or null. */
SSL_CTX *cachedContext(const MtlsSsl *ssl, const std::string &key)
{
    std::lock_guard<std::mutex> hold(cacheLock);
    for (size_t i = 0; i < cache.size(); i++) {
        if (cache[i].key == key) {
            CachedContext found = cache[i];
            cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
            cache.push_back(found);
            ssl->SSL_CTX_up_ref(found.ctx);
            return found.ctx;
        }
    }
    return nullptr;
}

void cacheContext(const MtlsSsl *ssl, const std::string &key, SSL_CTX *ctx)
{
    std::lock_guard<std::mutex> hold(cacheLock);
    for (const CachedContext &c : cache) {
        if (c.key == key) {
            return; // another thread built the same one
        }
    }
    if (cache.size() == kCachedContexts) {
        ssl->SSL_CTX_free(cache.front().ctx); // channels using it keep their references
        cache.erase(cache.begin());
    }
    if (ssl->SSL_CTX_up_ref(ctx) == 1) {
        cache.push_back({key, ctx});
    }
}

/* The context of a configuration: trust, own chain and key, protocols, DH
 * parameters and ALPN. False with the backend text set. */
bool setupContext(MtlsChannel *s, const MtlsConfig &config)
{
    s->ctx = s->ssl->SSL_CTX_new(s->ssl->TLS_method());
    if (s->ctx == nullptr) {
        s->backend = libraryText(s->ssl);
        return false;
    }
    return setupTrust(s, config) && setupOwnChain(s, config) && setupProtocols(s, config) &&
           setupDhParams(s, config) && setupAlpn(s, config);
}

/* Builds the context (or takes the cached one), the connection and its
 * transport, step by step; false with the backend text set (what was made
 * is freed with the state). */
bool setup(MtlsChannel *s, const MtlsConfig &config)
{
    s->verifying = config.require;
    s->client = !config.server;
    ContextInputs inputs;
    std::string key = contextKey(s->ssl, config, &inputs);
    s->ctx = key.empty() ? nullptr : cachedContext(s->ssl, key);
    if (s->ctx != nullptr) {
        // The cached context was built from this configuration: its ALPN
        // names passed the check then.
        alpnWireOf(config, &s->alpnWire);
    } else {
        s->inputs = &inputs;
        bool built = setupContext(s, config);
        s->inputs = nullptr;
        if (!built) {
            return false;
        }
        if (!key.empty()) {
            cacheContext(s->ssl, key, s->ctx);
        }
    }
    return setupSession(s, config) && setupTransport(s);
}

void freeState(MtlsChannel *s)
{
    const MtlsSsl *ssl = s->ssl;
    if (s->timer != nullptr) {
        Tcl_DeleteTimerHandler(s->timer);
    }
    if (s->session != nullptr) {
        ssl->SSL_free(s->session); // frees the BIO too
    }
    if (s->ctx != nullptr) {
        ssl->SSL_CTX_free(s->ctx);
    }
    delete s->options;
    delete s;
}

/* Held around every library call that may read or write the channel
 * below: a script run there (a reflected or transformed channel) may close
 * the TLS channel, whose state then goes only when the outermost call is
 * done, the BIO refusing all further input and output. */
class InLibrary {
public:
    explicit InLibrary(MtlsChannel *s) : s_(s) { s_->busy++; }
    ~InLibrary()
    {
        if (--s_->busy == 0 && s_->closed) {
            freeState(s_);
        }
    }
    InLibrary(const InLibrary &) = delete;
    InLibrary &operator=(const InLibrary &) = delete;

private:
    MtlsChannel *s_;
};

/* The failure path of reads and writes: state Failed and the channel error
 * (none for a channel already closed: its Tcl channel is gone). */
void fail(MtlsChannel *s)
{
    s->state = State::Failed;
    if (s->closed) {
        return;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("-errorcode", -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(-1));
    std::string text = composedText(s);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text.c_str(), -1));
    Tcl_SetChannelError(s->self, list);
}

/* One handshake step; sets the texts on failure. */
int step(MtlsChannel *s)
{
    if (s->state == State::Connected) {
        return 1;
    }
    if (s->state == State::PreInit || s->state == State::Failed) {
        return -1;
    }
    /* Past initialisation the channel has its library, context and session. */
    JOV_ASSERT(s->ssl != nullptr && s->ctx != nullptr && s->session != nullptr);
    s->state = State::Handshaking;
    const MtlsSsl *ssl = s->ssl;
    ssl->ERR_clear_error();
    InLibrary guard(s);
    int rc = ssl->SSL_do_handshake(s->session);
    if (s->closed) {
        s->message = "Handshake failed";
        s->backend = "the channel was closed during the handshake";
        s->state = State::Failed;
        return -1;
    }
    if (rc == 1) {
        s->state = State::Connected;
        s->waitsForPeer = 0;
        return 1;
    }
    int error = ssl->SSL_get_error(s->session, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
        error == SSL_ERROR_WANT_ASYNC || error == SSL_ERROR_WANT_X509_LOOKUP) {
        s->waitsForPeer = error == SSL_ERROR_WANT_READ ? TCL_READABLE : 0;
        return 0;
    }
    s->waitsForPeer = 0;
    // Without verification a chain the store cannot vouch for does not end
    // the handshake, so it is never the reason given for a failure.
    long verify = s->verifying ? ssl->SSL_get_verify_result(s->session) : X509_V_OK;
    if (verify != X509_V_OK) {
        s->backend = std::string("Certificate verification failed: ") +
                     ssl->X509_verify_cert_error_string(verify);
        ssl->ERR_clear_error();
    } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
        std::string text = libraryText(s->ssl);
        s->backend = text == "unknown error" ? "the peer closed the connection during the handshake" : text;
    } else {
        s->backend = libraryText(ssl);
    }
    s->message = "Handshake failed";
    s->state = State::Failed;
    return -1;
}

/* ---- the channel type ---- */

int channelInput(ClientData data, char *buffer, int count, int *errorCode)
{
    auto *s = static_cast<MtlsChannel *>(data);
    *errorCode = 0;
    if (s->busy > 0) {
        *errorCode = EBUSY;  // a script below reads inside a library call: OpenSSL is not reentrant
        return -1;
    }
    InLibrary guard(s);
    for (;;) {
        int hs = step(s);
        if (hs < 0) {
            *errorCode = EPROTO;
            fail(s);
            return -1;
        }
        if (hs == 0) {
            if (s->nonBlocking) {
                *errorCode = EAGAIN;
                return -1;
            }
            continue;
        }
        if (count == 0) {
            return 0;
        }
        const MtlsSsl *ssl = s->ssl;
        ssl->ERR_clear_error();
        /* Data move only over a finished handshake. */
        JOV_ASSERT(s->state == State::Connected && count > 0);
        int n = ssl->SSL_read(s->session, buffer, count);
        if (s->closed) {
            *errorCode = EPIPE;
            return -1;
        }
        if (n > 0) {
            JOV_ASSERT(n <= count);
            s->dataSeen = true;
            return n;
        }
        int error = ssl->SSL_get_error(s->session, n);
        switch (error) {
        case SSL_ERROR_ZERO_RETURN:
            return 0; // the peer's close notification: end of data
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_ASYNC:
            if (s->nonBlocking) {
                *errorCode = EAGAIN;
                return -1;
            }
            continue;
        case SSL_ERROR_SYSCALL:
            if (Tcl_Eof(s->below) && s->ioError.empty()) {
                return 0; // the peer went without a close notification
            }
            [[fallthrough]];
        default: {
            unsigned long code = 0;
            s->backend = libraryText(ssl, &code);
            // A TLS 1.3 client finishes its handshake before the server has
            // judged the client's certificate: the server's refusal comes as
            // an alert on the first read, and is the handshake's failure.
            if (s->client && !s->dataSeen && isPeerAlert(code)) {
                s->message = "Handshake failed";
            }
            *errorCode = ECONNRESET;
            fail(s);
            return -1;
        }
        }
    }
}

int channelOutput(ClientData data, const char *bytes, int count, int *errorCode)
{
    auto *s = static_cast<MtlsChannel *>(data);
    *errorCode = 0;
    if (s->busy > 0) {
        *errorCode = EBUSY;
        return -1;
    }
    InLibrary guard(s);
    int hs = step(s);
    if (hs == 0) {
        *errorCode = EAGAIN;
        return -1;
    }
    if (hs < 0) {
        *errorCode = EPROTO;
        fail(s);
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    const MtlsSsl *ssl = s->ssl;
    ssl->ERR_clear_error();
    JOV_ASSERT(s->state == State::Connected && count > 0);
    int n = ssl->SSL_write(s->session, bytes, count);
    if (s->closed) {
        *errorCode = EPIPE;
        return -1;
    }
    if (n > 0) {
        JOV_ASSERT(n <= count);
        s->waitsForPeer = 0;
        return n;
    }
    int error = ssl->SSL_get_error(s->session, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_ASYNC) {
        s->waitsForPeer = error == SSL_ERROR_WANT_READ ? TCL_READABLE : 0;
        *errorCode = EAGAIN;
        return -1;
    }
    s->backend = libraryText(ssl);
    *errorCode = ECONNRESET;
    fail(s);
    return -1;
}

int channelSetOption(ClientData data, Tcl_Interp *interp, const char *name, const char *value)
{
    auto *s = static_cast<MtlsChannel *>(data);
    Tcl_DriverSetOptionProc *proc = Tcl_ChannelSetOptionProc(Tcl_GetChannelType(s->below));
    if (proc != nullptr) {
        return proc(Tcl_GetChannelInstanceData(s->below), interp, name, value);
    }
    return Tcl_BadChannelOption(interp, name, "");
}

int channelGetOption(ClientData data, Tcl_Interp *interp, const char *name, Tcl_DString *value)
{
    auto *s = static_cast<MtlsChannel *>(data);
    Tcl_DriverGetOptionProc *proc = Tcl_ChannelGetOptionProc(Tcl_GetChannelType(s->below));
    if (proc != nullptr) {
        return proc(Tcl_GetChannelInstanceData(s->below), interp, name, value);
    }
    return name == nullptr ? TCL_OK : Tcl_BadChannelOption(interp, name, "");
}

void pendingNotice(ClientData data);

/* Decrypted bytes already inside the session make the channel readable
 * whatever the socket says: a reader taking a record in small pieces must
 * be told to come back. */
void armPending(MtlsChannel *s)
{
    if (s->timer == nullptr && (s->watchMask & TCL_READABLE) && s->session != nullptr &&
        s->state == State::Connected && s->ssl->SSL_pending(s->session) > 0) {
        s->timer = Tcl_CreateTimerHandler(0, pendingNotice, s);
    }
}

void pendingNotice(ClientData data)
{
    auto *s = static_cast<MtlsChannel *>(data);
    s->timer = nullptr;
    if ((s->watchMask & TCL_READABLE) && s->ssl->SSL_pending(s->session) > 0) {
        Tcl_NotifyChannel(s->self, TCL_READABLE);
        armPending(s);
    }
}

/* The events to watch the channel below for. Output held back while the
 * session waits for the peer (a background flush in a handshake whose
 * server has not answered yet) cannot move however writable the socket
 * is: watching it for writing would call the flush again at once, forever
 * (a spinning event loop, an update that never returns). Such a write
 * waits for the peer's bytes instead, which channelHandler turns into the
 * writable event that retries it. */
int belowMask(const MtlsChannel *s, int mask)
{
    if ((mask & TCL_WRITABLE) && s->waitsForPeer == TCL_READABLE && s->state != State::Failed) {
        return (mask & ~TCL_WRITABLE) | TCL_READABLE;
    }
    return mask;
}

void channelWatch(ClientData data, int mask)
{
    auto *s = static_cast<MtlsChannel *>(data);
    s->watchMask = mask;
    Tcl_DriverWatchProc *proc = Tcl_ChannelWatchProc(Tcl_GetChannelType(s->below));
    if (proc != nullptr) {
        proc(Tcl_GetChannelInstanceData(s->below), belowMask(s, mask));
    }
    if (mask & TCL_READABLE) {
        armPending(s);
    } else if (s->timer != nullptr) {
        Tcl_DeleteTimerHandler(s->timer);
        s->timer = nullptr;
    }
}

int channelGetHandle(ClientData data, int direction, ClientData *handle)
{
    auto *s = static_cast<MtlsChannel *>(data);
    return Tcl_GetChannelHandle(s->below, direction, handle);
}

int channelClose2(ClientData data, Tcl_Interp *, int flags)
{
    auto *s = static_cast<MtlsChannel *>(data);
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) {
        return EINVAL;
    }
    if (s->busy > 0) {
        // Closed by a script that a library call of this channel ran: the
        // call is still inside the session, which goes when it returns.
        s->closed = true;
        if (s->timer != nullptr) {
            Tcl_DeleteTimerHandler(s->timer);
            s->timer = nullptr;
        }
        return 0;
    }
    if (s->state == State::Connected && s->session != nullptr) {
        s->ssl->SSL_shutdown(s->session); // close_notify
        s->ssl->ERR_clear_error();
    }
    s->closed = true;
    freeState(s);
    return 0;
}

int channelBlockMode(ClientData data, int mode)
{
    auto *s = static_cast<MtlsChannel *>(data);
    s->nonBlocking = mode == TCL_MODE_NONBLOCKING;
    // The socket below follows, so a waiting TLS record never blocks a
    // non-blocking reader.
    Tcl_DriverBlockModeProc *proc = Tcl_ChannelBlockModeProc(Tcl_GetChannelType(s->below));
    if (proc != nullptr) {
        proc(Tcl_GetChannelInstanceData(s->below), mode);
    }
    return 0;
}

/* An event from the channel below. Bytes from the peer while a write waits
 * for them (see belowMask) are the moment to retry it: reported as
 * writable too, and as readable only when the channel is watched for it. */
int channelHandler(ClientData data, int mask)
{
    auto *s = static_cast<MtlsChannel *>(data);
    if ((mask & TCL_READABLE) && (s->watchMask & TCL_WRITABLE) && s->waitsForPeer == TCL_READABLE) {
        mask |= TCL_WRITABLE;
        if (!(s->watchMask & TCL_READABLE)) {
            mask &= ~TCL_READABLE;
        }
    }
    return mask;
}

Tcl_ChannelType mtlsChannelType = {
    "mtls",
    TCL_CHANNEL_VERSION_5,
    TCL_CLOSE2PROC,
    channelInput,
    channelOutput,
    nullptr, /* no seek */
    channelSetOption,
    channelGetOption,
    channelWatch,
    channelGetHandle,
    channelClose2,
    channelBlockMode,
    nullptr, /* no flush */
    channelHandler,
    nullptr, /* no wide seek */
    nullptr, /* no thread action */
    nullptr, /* no truncate */
};

} // namespace

MtlsConfig::~MtlsConfig()
{
    mtlsWipe(password);
    mtlsWipe(key);
}

void mtlsWipe(std::string &secret)
{
    MtlsP_wipe(secret.data(), secret.size());
    secret.clear();
}

Tcl_Channel mtlsStack(Tcl_Interp *interp, Tcl_Channel below, const MtlsConfig &config,
                      MtlsOptionSet *options)
{
    const char *why = nullptr;
    const MtlsSsl *ssl = MtlsP_ssl(&why);
    auto *s = new (std::nothrow) MtlsChannel;
    if (s == nullptr) {
        delete options;
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to allocate context", -1));
        Tcl_SetErrorCode(interp, "MTLS", "OUTOFMEM", nullptr);
        return nullptr;
    }
    s->ssl = ssl;
    s->options = options;
    s->below = below;
    if (ssl == nullptr) {
        s->backend = why;
    }
    if (ssl == nullptr || !setup(s, config)) {
        s->message = "Could not initialize SSL backend";
        Tcl_SetObjResult(interp, Tcl_NewStringObj(composedText(s).c_str(), -1));
        Tcl_SetErrorCode(interp, "MTLS", "INTERNAL", nullptr);
        if (ssl != nullptr) {
            freeState(s);
        } else {
            delete s->options;
            delete s;
        }
        return nullptr;
    }
    JOV_ASSERT(s->state == State::PreInit && s->session != nullptr);
    s->state = State::Initialised;
    s->self = Tcl_StackChannel(interp, &mtlsChannelType, s, TCL_READABLE | TCL_WRITABLE, below);
    if (s->self == nullptr) {
        freeState(s);
        Tcl_AppendResult(interp, ". Could not create Tcl channel", (char *)nullptr);
        Tcl_SetErrorCode(interp, "MTLS", "IO", nullptr);
        return nullptr;
    }
    return s->self;
}

MtlsChannel *mtlsChannelOf(Tcl_Channel channel)
{
    if (channel == nullptr) {
        return nullptr;
    }
    Tcl_Channel top = Tcl_GetTopChannel(channel);
    if (Tcl_GetChannelType(top) != &mtlsChannelType) {
        return nullptr;
    }
    return static_cast<MtlsChannel *>(Tcl_GetChannelInstanceData(top));
}

MtlsOptionSet *mtlsChannelOptions(MtlsChannel *state)
{
    return state->options;
}

int mtlsHandshake(MtlsChannel *state, std::string *error)
{
    if (state->state == State::PreInit) {
        *error = "channel TLS context is in pre-init state";
        return -2;
    }
    if (state->busy > 0) {
        // Asked by a script that a library call of this channel runs.
        *error = "channel is busy: a TLS operation on it is in progress";
        return -1;
    }
    InLibrary guard(state);
    int rc = step(state);
    if (rc < 0) {
        *error = composedText(state);
    }
    return rc;
}

Tcl_Obj *mtlsStatus(MtlsChannel *s)
{
    Tcl_Obj *dict = Tcl_NewDictObj();
    if (s->state != State::Connected) {
        return dict;
    }
    const MtlsSsl *ssl = s->ssl;
    auto put = [dict](const char *key, Tcl_Obj *value) {
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
    };
    put("version", Tcl_NewStringObj(ssl->SSL_get_version(s->session), -1));
    const SSL_CIPHER *cipher = ssl->SSL_get_current_cipher(s->session);
    if (cipher != nullptr) {
        put("cipher", Tcl_NewStringObj(suiteName(ssl, cipher).c_str(), -1));
        put("sbits", Tcl_NewIntObj(ssl->SSL_CIPHER_get_bits(cipher, nullptr)));
    }
    X509 *peer = ssl->SSL_get1_peer_certificate(s->session);
    if (peer != nullptr) {
        struct {
            const char *key;
            const EVP_MD *md;
        } hashes[] = {{"sha1_hash", ssl->EVP_sha1()}, {"sha256_hash", ssl->EVP_sha256()}};
        for (const auto &h : hashes) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (ssl->X509_digest(peer, h.md, md, &length) == 1) {
                static const char digits[] = "0123456789ABCDEF";
                std::string hex;
                for (unsigned i = 0; i < length; i++) {
                    hex += digits[md[i] >> 4];
                    hex += digits[md[i] & 15];
                }
                put(h.key, Tcl_NewStringObj(hex.c_str(), -1));
            }
        }
        ssl->X509_free(peer);
    }
    const unsigned char *alpn = nullptr;
    unsigned int alpnLength = 0;
    ssl->SSL_get0_alpn_selected(s->session, &alpn, &alpnLength);
    if (alpnLength > 0) {
        put("alpn", Tcl_NewStringObj(reinterpret_cast<const char *>(alpn), static_cast<int>(alpnLength)));
    }
    return dict;
}

std::vector<std::string> mtlsCipherNames(const MtlsSsl *ssl, bool tls13)
{
    std::vector<std::string> names;
    for (const Suite &suite : allSuites(ssl, nullptr)) {
        if (suite.tls13 == tls13) {
            names.push_back(suite.ours);
        }
    }
    return names;
}
