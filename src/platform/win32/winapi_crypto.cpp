/*
 * Checks an RSA PKCS#1 v1.5 SHA-256 signature with CryptoAPI by taking the PEM key to DER, then to
 * a decoded SubjectPublicKeyInfo, importing it into a verify-only provider, hashing the data and
 * verifying the byte-reversed signature against that hash. CryptoHandles holds every handle and
 * allocation the check takes, so each early return through fail releases them. Each fail call sits
 * right after the API call that failed, so GetLastError still belongs to it.
 */
#include "platform/win32/winapi_crypto.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace winapi {
namespace {

// Always returns false, so callers can return its result; the error text carries whatever
// GetLastError holds at that moment.
bool fail(std::string *error, const char *what)
{
    if (error)
        *error = std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}

// Every handle the check takes, released in reverse order whichever way it ends.
struct CryptoHandles {
    // A zero or null member means nothing was acquired, and the destructor skips it.
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    CERT_PUBLIC_KEY_INFO *keyInfo = nullptr;

    CryptoHandles() = default;
    CryptoHandles(const CryptoHandles &) = delete;
    CryptoHandles &operator=(const CryptoHandles &) = delete;
    // The hash and key go before the provider they were made from; keyInfo is LocalFree'd because
    // CRYPT_DECODE_ALLOC_FLAG had it allocated with LocalAlloc.
    ~CryptoHandles()
    {
        if (hash)
            CryptDestroyHash(hash);
        if (key)
            CryptDestroyKey(key);
        if (provider)
            CryptReleaseContext(provider, 0);
        if (keyInfo)
            LocalFree(keyInfo);
    }
};

} // namespace

bool verifyRsaSha256(const std::string &publicKeyPem, const uint8_t *data, size_t dataSize,
                     const uint8_t *signature, size_t signatureSize, std::string *error)
{
    // Both lengths are later passed as DWORD, so anything above its range is refused rather than
    // cut short.
    if (publicKeyPem.empty() || publicKeyPem.size() > 0xFFFFFFFFu)
        return fail(error, "No public key to check the signature with");
    if (signatureSize == 0 || signatureSize > 0xFFFFFFFFu)
        return fail(error, "The signature does not match");

    // PEM to DER: the base64 between the header and footer lines.
    DWORD derSize = 0;
    // The first call, with a null buffer, only asks how many DER bytes the base64 holds.
    if (!CryptStringToBinaryA(publicKeyPem.c_str(), static_cast<DWORD>(publicKeyPem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &derSize, nullptr, nullptr)
        || derSize == 0)
        return fail(error, "The public key cannot be read");
    std::vector<BYTE> der(derSize);
    // The second call fills the buffer and leaves derSize at the bytes actually written.
    if (!CryptStringToBinaryA(publicKeyPem.c_str(), static_cast<DWORD>(publicKeyPem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &derSize, nullptr, nullptr))
        return fail(error, "The public key cannot be read");

    CryptoHandles handles;
    DWORD infoSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), derSize,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &handles.keyInfo, &infoSize))
        return fail(error, "The public key cannot be read");
    // Only RSA: the scheme is PKCS#1 v1.5, and another key type must not be taken for it.
    if (!handles.keyInfo->Algorithm.pszObjId || std::strcmp(handles.keyInfo->Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
        // A wrong key type is no Win32 failure, so the error code is cleared rather than reporting
        // a stale one.
        SetLastError(0);
        return fail(error, "The public key is not an RSA key");
    }

    // CRYPT_VERIFYCONTEXT needs no private key container for a public-key check, and CRYPT_SILENT
    // keeps any prompt away.
    if (!CryptAcquireContextW(&handles.provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return fail(error, "The AES crypto provider is not available");
    if (!CryptImportPublicKeyInfo(handles.provider, X509_ASN_ENCODING, handles.keyInfo, &handles.key))
        return fail(error, "The public key cannot be imported");
    if (!CryptCreateHash(handles.provider, CALG_SHA_256, 0, 0, &handles.hash))
        return fail(error, "SHA-256 is not available");
    // CryptHashData takes at most a DWORD at a time.
    size_t done = 0;
    while (done < dataSize) {
        // Chunks of at most 0x40000000 bytes, e.g. 2.5 GiB of data goes in as 1 GiB, 1 GiB and 0.5
        // GiB.
        const DWORD chunk = static_cast<DWORD>(dataSize - done > 0x40000000u ? 0x40000000u : dataSize - done);
        if (!CryptHashData(handles.hash, data + done, chunk, 0))
            return fail(error, "The data cannot be hashed");
        done += chunk;
    }

    // CryptoAPI takes the signature little-endian: the reverse of what openssl writes.
    std::vector<BYTE> reversed(signature, signature + signatureSize);
    // signatureSize is at least 1 here, so size() - 1 cannot wrap; the loop swaps ends inward
    // until they meet.
    for (size_t i = 0, j = reversed.size() - 1; i < j; ++i, --j) {
        const BYTE swap = reversed[i];
        reversed[i] = reversed[j];
        reversed[j] = swap;
    }
    if (!CryptVerifySignatureW(handles.hash, reversed.data(), static_cast<DWORD>(reversed.size()), handles.key,
                               nullptr, 0))
        return fail(error, "The signature does not match");
    return true;
}

} // namespace winapi
