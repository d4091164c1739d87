/*
 * Computes a SHA-256 digest with libcrypto's EVP calls, fed in pieces by addData and read once by
 * result. When the constructor cannot start a context, no context is kept and every call goes to
 * Qt's QCryptographicHash instead.
 */
#include "platform/sha256.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

namespace platform {

// libcrypto's digest; Qt's own should the context ever fail to start, so a hash is never wrong.
struct Sha256::State {
    EVP_MD_CTX *context = nullptr;
    QCryptographicHash fallback{QCryptographicHash::Sha256};
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    // A context that exists but will not start is freed and nulled, so the fallback takes over
    // from the first addData.
    if (m_state->context && EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_state->context);
        m_state->context = nullptr;
    }
}

Sha256::~Sha256()
{
    if (m_state->context)
        EVP_MD_CTX_free(m_state->context);
}

void Sha256::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (m_state->context) {
        EVP_DigestUpdate(m_state->context, data, std::size_t(size));
        return;
    }
    while (size > 0) {
        // The fallback is fed at most 1 GiB (1 << 30) per call, so the length fits an int; 3 GiB
        // goes in as three calls.
        const int part = int(qMin<qint64>(size, 1 << 30));
        m_state->fallback.addData(data, part);
        data += part;
        size -= part;
    }
}

QByteArray Sha256::result()
{
    if (!m_state->context)
        return m_state->fallback.result();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace platform
