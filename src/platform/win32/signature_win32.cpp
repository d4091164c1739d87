/*
 * Checks an RSA SHA-256 signature by handing the PEM key and the raw bytes to
 * winapi::verifyRsaSha256 as standard-library types.
 */
#include "platform/signature.h"

#include "platform/win32/winapi_crypto.h"

namespace platform {

bool verifySignature(const QByteArray &publicKeyPem, const QByteArray &data, const QByteArray &signature,
                     QString *error)
{
    std::string reason;
    const bool valid = winapi::verifyRsaSha256(
        std::string(publicKeyPem.constData(), static_cast<size_t>(publicKeyPem.size())),
        reinterpret_cast<const uint8_t *>(data.constData()), static_cast<size_t>(data.size()),
        reinterpret_cast<const uint8_t *>(signature.constData()), static_cast<size_t>(signature.size()), &reason);
    // The reason is copied out only on failure and only when the caller asked for it.
    if (!valid && error)
        *error = QString::fromStdString(reason);
    return valid;
}

} // namespace platform
