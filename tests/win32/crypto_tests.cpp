// The CryptoAPI signature check against a list of files signed by tools/make-repository (with openssl):
// scripts/check-windows makes the keys and the signed repository and passes their folder.
//
//   <folder>/key/manifest-public.pem       the key the repository is signed with
//   <folder>/other/manifest-public.pem     another RSA-3072 key
//   <folder>/ec.pub                        an EC key (not RSA)
//   <folder>/repo/fixwarden-manifest.txt   the signed list, and its signature beside it (.sig)

#include "win32test.h"

#include "platform/win32/winapi_crypto.h"

#include <cstdio>
#include <string>
#include <vector>

namespace win32test {
namespace {

std::vector<uint8_t> readAll(const std::string &path)
{
    std::vector<uint8_t> bytes;
    if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

std::string text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Passes the vectors' buffers and sizes to verifyRsaSha256; for the empty-signature row the size
// is 0, and that row expects a refusal.
bool verify(const std::string &key, const std::vector<uint8_t> &data, const std::vector<uint8_t> &signature,
            std::string *error)
{
    return winapi::verifyRsaSha256(key, data.data(), data.size(), signature.data(), signature.size(), error);
}

} // namespace

void testSignatures(const std::string &folder)
{
    // All fixtures are read before any case, and a file that cannot be read just comes back empty,
    // so the first case reports missing fixtures.
    const std::string key = text(readAll(folder + "/key/manifest-public.pem"));
    const std::string other = text(readAll(folder + "/other/manifest-public.pem"));
    const std::string ec = text(readAll(folder + "/ec.pub"));
    const std::vector<uint8_t> list = readAll(folder + "/repo/fixwarden-manifest.txt");
    const std::vector<uint8_t> signature = readAll(folder + "/repo/fixwarden-manifest.sig");
    {
        Case c("signature fixtures are there");
        CHECK(c, !key.empty() && !other.empty() && !ec.empty() && !list.empty());
        CHECK(c, signature.size() == 384);   // RSA-3072
    }
    {
        Case c("list signed by the tool checks with its key");
        std::string error;
        // A passing check should leave the error text empty, so any text printed here shows what
        // the check complained about despite accepting.
        CHECK(c, verify(key, list, signature, &error));
        if (!error.empty())
            std::printf("  %s\n", error.c_str());
    }
    struct Row {
        const char *name;
        std::string key;
        std::vector<uint8_t> data;
        std::vector<uint8_t> signature;
    };
    // Flips the lowest bit of the middle byte, so the list differs by a single bit from the bytes
    // that were signed.
    std::vector<uint8_t> changedList = list;
    changedList[changedList.size() / 2] ^= 0x01;
    // Changes one byte of the signature but keeps its full length, so this refusal has to come
    // from the signature check itself and not from a length test.
    std::vector<uint8_t> damaged = signature;
    damaged[100] ^= 0x5a;
    // Drops the last byte, so the signature is one byte shorter than a valid one.
    std::vector<uint8_t> cut(signature.begin(), signature.end() - 1);
    const std::vector<Row> refused{
        {"list changed after signing is refused", key, changedList, signature},
        {"damaged signature is refused", key, list, damaged},
        {"signature cut short is refused", key, list, cut},
        {"empty signature is refused", key, list, {}},
        {"list signed by another key is refused", other, list, signature},
        {"a key that is not RSA is refused", ec, list, signature},
        {"a key that is not PEM is refused", "not a key", list, signature},
        {"no key is refused", "", list, signature},
    };
    // A row passes only if verify returns false and also fills the error text, so a silent refusal
    // counts as a failure.
    for (const Row &row : refused) {
        Case c(row.name);
        std::string error;
        CHECK(c, !verify(row.key, row.data, row.signature, &error));
        CHECK(c, !error.empty());
    }
}

} // namespace win32test
