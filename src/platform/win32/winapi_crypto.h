#pragma once
// Signature checks with the Windows CryptoAPI, in plain C++ (no Qt). The AES provider has had SHA-256 since
// Windows XP SP3, so this works on every Windows the program supports without a crypto library of its own.

#include <cstddef>
#include <cstdint>
#include <string>

namespace winapi {

// True when signature is an RSA PKCS#1 v1.5 signature with SHA-256 over data, made by the private half of
// the PEM "PUBLIC KEY" (X.509 SubjectPublicKeyInfo) publicKeyPem. The signature is in the usual big-endian
// byte order, as openssl writes it. False, with a reason in *error, otherwise.
bool verifyRsaSha256(const std::string &publicKeyPem, const uint8_t *data, size_t dataSize,
                     const uint8_t *signature, size_t signatureSize, std::string *error);

} // namespace winapi
