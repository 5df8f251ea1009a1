/*
 * Loads a PEM certificate, any chain certificates after it and an unencrypted key from files, or
 * generates a self-signed P-256 pair and writes both as new files. A loaded object reports its
 * fingerprint, validity and alternative names and installs itself into an OpenSSL server context.
 * Every OpenSSL object is held through Owned, whose deleter frees it by type. Failures become
 * Exception with the OpenSSL reason, and the OpenSSL error queue is cleared after each failure so
 * old entries do not leak into a later message.
 */
#include "server/security/ServerCertificate.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Five years of 365 days each, leap days ignored; X509_time_adj_ex takes it as a day offset.
constexpr int ValidityDays = 5 * 365;

// One overload per OpenSSL type, so Owned<T> calls the matching free function.
struct Free
{
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

// Reports the earliest queued OpenSSL error and discards the rest of the queue; an empty queue
// yields the generic unknown-error text.
QString openSslReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("未知错误");
    // ERR_error_string_n truncates to the buffer and terminates the text.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

QByteArray readFile(const QString& fileName, const QString& what)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法读取%1 %2：%3").arg(what, fileName, file.errorString()));
    return file.readAll();
}

Owned<BIO> memoryBio(const QByteArray& bytes)
{
    // The memory BIO reads the array's bytes in place, so the array must outlive the BIO; a null
    // BIO makes the PEM reads that follow fail.
    return Owned<BIO>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// A key that turns out to be encrypted fails here instead of prompting on a terminal.
int noPassphrase(char*, int, int, void*)
{
    return -1;
}

QDateTime toDateTime(const ASN1_TIME* time)
{
    std::tm tm{};
    // A missing or unconvertible time gives a null QDateTime; timegm reads the struct as UTC.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    return QDateTime::fromSecsSinceEpoch(qint64(timegm(&tm)), Qt::UTC);
}

// write must return 1 on success, as the PEM writers do; the BIO's bytes are copied into the
// QByteArray before the BIO is freed.
QByteArray pem(const std::function<int(BIO*)>& write)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        throw Exception(QStringLiteral("无法编码证书：%1").arg(openSslReason()));
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(n));
}

// Written beside the final name and linked into place, so a crash leaves no half file and an
// existing file is never replaced.
void writeNewFile(const QString& fileName, const QByteArray& bytes, mode_t mode)
{
    const QByteArray target = QFile::encodeName(fileName);
    // The temporary name is the target plus ".tmp" and the process id, such as cert.pem.tmp4321;
    // O_EXCL makes creation fail if that name already exists.
    const QByteArray temporary = target + ".tmp" + QByteArray::number(qint64(getpid()));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw Exception(
            QStringLiteral("无法创建文件 %1：%2").arg(fileName, QString::fromLocal8Bit(strerror(errno))));
    qsizetype done = 0;
    bool ok = true;
    // Short writes continue from where they stopped, EINTR retries, and a zero or failed write
    // ends the loop with ok false.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    // The write's errno is kept before fchmod, fsync and close can change it.
    const int error = ok ? 0 : errno;
    // fchmod sets the exact mode, since open's mode is reduced by the umask; fsync puts the data
    // on disk before the file gets its final name.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // link fails when the target already exists, so an existing file is kept; rename would replace
    // it.
    if (ok && ::link(temporary.constData(), target.constData()) != 0)
        ok = false;
    // The temporary name is removed in every case; after a successful link the data stays
    // reachable under the target name.
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (!ok)
        throw Exception(QStringLiteral("无法写入文件 %1：%2")
                            .arg(fileName, QString::fromLocal8Bit(strerror(error ? error : linkError))));
}

// The certificate is both issuer and subject in the context, which the subject key identifier
// "hash" value needs; without a config database the value must be literal.
void addExtension(X509* certificate, int nid, const QByteArray& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData()));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        throw Exception(QStringLiteral("无法生成证书扩展 %1：%2")
                            .arg(QString::fromLatin1(OBJ_nid2sn(nid)), openSslReason()));
}

// An IP literal becomes "IP:" with Qt's form of the address; a host name of dot-separated labels
// (letters, digits, inner hyphens, at most 253 characters) becomes "DNS:" in lower case, so
// "Server.Local" gives "DNS:server.local". Anything else, such as "a_b" or "*.x", gives an empty
// string.
QString sanEntry(const QString& name)
{
    const QHostAddress address(name);
    if (!address.isNull())
        return QStringLiteral("IP:") + address.toString();
    static const QRegularExpression dns(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?"
                                                       "(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    if (name.size() > 253 || !dns.match(name).hasMatch())
        return {};
    return QStringLiteral("DNS:") + name.toLower();
}
} // namespace

// The leaf certificate, the certificates after it in file order, and the private key.
struct ServerCertificate::Private
{
    Owned<X509> certificate;
    std::vector<Owned<X509>> chain;
    Owned<EVP_PKEY> key;
};

// The moves and destructor are defined here, where Private is complete; a moved-from object holds
// a null d.
ServerCertificate::ServerCertificate(std::unique_ptr<Private> p) : d(std::move(p)) {}
ServerCertificate::ServerCertificate(ServerCertificate&&) noexcept = default;
ServerCertificate& ServerCertificate::operator=(ServerCertificate&&) noexcept = default;
ServerCertificate::~ServerCertificate() = default;

ServerCertificate ServerCertificate::load(const QString& certificateFile, const QString& keyFile)
{
    auto d = std::make_unique<Private>();
    const QByteArray certificateBytes = readFile(certificateFile, QStringLiteral("证书文件"));
    {
        Owned<BIO> bio = memoryBio(certificateBytes);
        // The first PEM block must be a certificate and becomes the leaf; noPassphrase stops any
        // terminal prompt.
        d->certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
        if (!d->certificate)
            throw Exception(
                QStringLiteral("证书文件 %1 不是 PEM 格式的证书：%2").arg(certificateFile, openSslReason()));
        // Every further certificate becomes part of the chain; reading past the last one leaves an
        // error queued, which the clear removes.
        while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr))
            d->chain.emplace_back(next);
        ERR_clear_error();
    }
    const QByteArray keyBytes = readFile(keyFile, QStringLiteral("私钥文件"));
    {
        Owned<BIO> bio = memoryBio(keyBytes);
        d->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
        if (!d->key)
            throw Exception(QStringLiteral("私钥文件 %1 无法读取：需要未加密的 PEM 私钥（%2）")
                                .arg(keyFile, openSslReason()));
    }
    // Refuses a key whose public half is not the certificate's.
    if (X509_check_private_key(d->certificate.get(), d->key.get()) != 1) {
        ERR_clear_error();
        throw Exception(QStringLiteral("私钥文件 %1 与证书文件 %2 不匹配").arg(keyFile, certificateFile));
    }
    return ServerCertificate(std::move(d));
}

void ServerCertificate::createSelfSigned(const QString& certificateFile, const QString& keyFile,
                                         const QStringList& names)
{
    // Names are trimmed, invalid ones dropped and duplicates after normalizing dropped, so "Host"
    // and "host " give one DNS:host; order is kept, so the first valid name leads.
    QStringList entries;
    for (const QString& name : names) {
        const QString entry = sanEntry(name.trimmed());
        if (!entry.isEmpty() && !entries.contains(entry))
            entries << entry;
    }
    // No usable name at all: nothing is generated or written.
    if (entries.isEmpty())
        throw Exception(QStringLiteral("无法生成证书：没有可用的地址或主机名"));

    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> certificate(X509_new());
    Owned<BIGNUM> serial(BN_new());
    if (!key || !certificate || !serial)
        throw Exception(QStringLiteral("无法生成密钥：%1").arg(openSslReason()));

    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate.get(), 2);
    // 127 random bits: positive, and unique enough that clients never confuse two of ours.
    BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()));
    // The time comes from Clock, the program's own clock, not from time().
    std::time_t now = std::time_t(Clock::currentMSecsSinceEpoch() / 1000);
    // A day's grace before now covers a client whose clock is a little behind.
    X509_time_adj_ex(X509_getm_notBefore(certificate.get()), -1, 0, &now);
    // Valid for ValidityDays from now.
    X509_time_adj_ex(X509_getm_notAfter(certificate.get()), ValidityDays, 0, &now);
    X509_set_pubkey(certificate.get(), key.get());

    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // The part between the first and second colon of the first entry, so "DNS:server.local" gives
    // "server.local".
    const QByteArray commonName = entries.first().section(QLatin1Char(':'), 1).toUtf8();
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("talentreg"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()), -1, -1, 0);
    // Issuer equals subject, making the certificate self-signed.
    X509_set_issuer_name(certificate.get(), subject);

    addExtension(certificate.get(), NID_subject_alt_name, entries.join(QLatin1Char(',')).toLatin1());
    // Not a CA, usable only for server authentication, with a key identifier hashed from the
    // public key.
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        throw Exception(QStringLiteral("无法签署证书：%1").arg(openSslReason()));

    // No cipher is given, so the key is written unencrypted, as load requires.
    const QByteArray keyPem = pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certificatePem =
        pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    // Checked before anything is written; an existing key file instead makes writeNewFile fail at
    // the link step.
    if (QFileInfo::exists(certificateFile))
        throw Exception(QStringLiteral("证书文件 %1 已存在，不会覆盖").arg(certificateFile));
    // The key is readable by its owner only; the certificate is also readable by group and others.
    writeNewFile(keyFile, keyPem, S_IRUSR | S_IWUSR);
    try {
        writeNewFile(certificateFile, certificatePem, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    } catch (...) {
        // The key alone is of no use and would block the next attempt.
        QFile::remove(keyFile);
        throw;
    }
}

// Empty when the digest fails; each byte becomes two upper-case hex digits, so bytes 0x0a and 0xff
// give "0A:FF".
QString ServerCertificate::fingerprint() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(d->certificate.get(), EVP_sha256(), digest, &length) != 1)
        return {};
    QStringList parts;
    for (unsigned int i = 0; i < length; ++i)
        parts << QStringLiteral("%1").arg(digest[i], 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

QDateTime ServerCertificate::notBefore() const
{
    return toDateTime(X509_get0_notBefore(d->certificate.get()));
}

QDateTime ServerCertificate::notAfter() const
{
    return toDateTime(X509_get0_notAfter(d->certificate.get()));
}

// Only DNS and IP entries are returned; other kinds are skipped, and a certificate without the
// extension gives an empty list.
QStringList ServerCertificate::names() const
{
    QStringList out;
    Owned<GENERAL_NAMES> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(d->certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    if (!names)
        return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* s = name->d.dNSName;
            out << QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                       ASN1_STRING_length(s));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* s = name->d.iPAddress;
            const unsigned char* bytes = ASN1_STRING_get0_data(s);
            QHostAddress address;
            if (ASN1_STRING_length(s) == 4)
                address.setAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 |
                                   quint32(bytes[2]) << 8 | quint32(bytes[3]));
            else if (ASN1_STRING_length(s) == 16)
                address.setAddress(bytes);
            out << address.toString();
        }
    }
    return out;
}

// Returns false at the first failing step, leaving the context partly set up.
bool ServerCertificate::configure(ssl_ctx_st* context) const
{
    if (SSL_CTX_use_certificate(context, d->certificate.get()) != 1)
        return false;
    // add1 takes its own reference, so Private keeps owning each chain certificate.
    for (const auto& extra : d->chain) {
        if (SSL_CTX_add1_chain_cert(context, extra.get()) != 1)
            return false;
    }
    if (SSL_CTX_use_PrivateKey(context, d->key.get()) != 1 || SSL_CTX_check_private_key(context) != 1)
        return false;
    // No compression, no renegotiation, and the server's suite order wins over the client's.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Authenticated encryption only, as the "intermediate" server profile has it: for TLS 1.2
    // ECDHE key exchange with AES-GCM or ChaCha20-Poly1305 (an EC or an RSA certificate), no CBC
    // suite; TLS 1.3 its own three.
    constexpr const char* Tls12Suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
    constexpr const char* Tls13Suites =
        "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
    // True only when both suite lists are accepted.
    return SSL_CTX_set_cipher_list(context, Tls12Suites) == 1 &&
           SSL_CTX_set_ciphersuites(context, Tls13Suites) == 1;
}
