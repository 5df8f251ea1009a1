#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

struct ssl_ctx_st;

// The server's TLS identity: a PEM certificate (optionally followed by its chain) and an
// unencrypted PEM private key. A daemon has nobody to type a passphrase, so none is asked for.
class ServerCertificate
{
public:
    ServerCertificate(ServerCertificate&&) noexcept;
    ServerCertificate& operator=(ServerCertificate&&) noexcept;
    ~ServerCertificate();

    // Throws Exception naming the file that is missing, unreadable or does not match.
    static ServerCertificate load(const QString& certificateFile, const QString& keyFile);

    // A new self-signed EC P-256 certificate for the given IP addresses and DNS names (the
    // first also becomes the common name), valid for a few years from Clock's now. The key
    // is written owner-only. Refuses to replace an existing file; throws Exception.
    static void createSelfSigned(const QString& certificateFile, const QString& keyFile,
                                 const QStringList& names);

    // SHA-256 of the certificate's DER encoding, as colon-separated upper-case hex.
    QString fingerprint() const;
    QDateTime notBefore() const; // UTC
    QDateTime notAfter() const;  // UTC
    QStringList names() const;   // the subject alternative names: addresses and host names

    // Puts the certificate, chain and key into a server context: TLS 1.2 at least, AEAD suites only.
    bool configure(ssl_ctx_st* context) const;

private:
    struct Private;
    explicit ServerCertificate(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
