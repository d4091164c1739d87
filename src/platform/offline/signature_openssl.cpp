/*
 * Checks an RSA PKCS#1 v1.5 signature over the SHA-256 of data against a PEM public key, with
 * OpenSSL's EVP verify calls. The deleters give each OpenSSL object to a unique_ptr, so every
 * early return frees what was made so far. Each failure goes through fail, which fills the
 * optional error text and empties OpenSSL's error queue.
 */
#include "platform/signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace platform {

namespace {

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Appends the first queued OpenSSL error's text in parentheses, when there is one. The queue is
// cleared even when error is null, and the return is always false, so callers return it directly.
bool fail(QString *error, const QString &text)
{
    if (error) {
        const unsigned long code = ERR_get_error();
        *error = text;
        if (code != 0) {
            char detail[256] = {};
            ERR_error_string_n(code, detail, sizeof detail);
            *error += QStringLiteral(" (%1)").arg(QString::fromLatin1(detail));
        }
    }
    ERR_clear_error();
    return false;
}

} // namespace

bool verifySignature(const QByteArray &publicKeyPem, const QByteArray &data, const QByteArray &signature,
                     QString *error)
{
    // Cleared first, so that fail reports an error raised by this call, not one left queued by an
    // earlier one.
    ERR_clear_error();
    if (publicKeyPem.isEmpty())
        return fail(error, QStringLiteral("No public key to check the signature with"));
    // The memory BIO reads publicKeyPem in place, which stays alive for the whole call as a
    // parameter.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), publicKeyPem.size()));
    if (!bio)
        return fail(error, QStringLiteral("Out of memory"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        return fail(error, QStringLiteral("The public key cannot be read"));
    // Only RSA: the signature scheme is PKCS#1 v1.5, and another key type must not be taken for it.
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
        return fail(error, QStringLiteral("The public key is not an RSA key"));

    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return fail(error, QStringLiteral("The signature check cannot be set up"));
    const int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                        static_cast<size_t>(signature.size()),
                                        reinterpret_cast<const unsigned char *>(data.constData()),
                                        static_cast<size_t>(data.size()));
    // Only 1 means a match: 0 for a mismatch and a negative value for any other error both end
    // here.
    if (result != 1)
        return fail(error, QStringLiteral("The signature does not match"));
    return true;
}

} // namespace platform
