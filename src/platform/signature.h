#pragma once
// Signature checks for what the program downloads. Each backend uses its system's own crypto: the Windows
// CryptoAPI on Windows (present from XP SP3 on, with SHA-256 in its AES provider), OpenSSL's libcrypto
// elsewhere.

#include <QByteArray>
#include <QString>

namespace platform {

// True when signature is a valid RSA PKCS#1 v1.5 signature with SHA-256 over data, made with the private
// half of publicKeyPem (a PEM "PUBLIC KEY", that is an X.509 SubjectPublicKeyInfo). False, with the
// reason in *error, for a bad signature, a key that cannot be read or is not RSA, or a crypto failure.
bool verifySignature(const QByteArray &publicKeyPem, const QByteArray &data, const QByteArray &signature,
                     QString *error = nullptr);

} // namespace platform
