#pragma once
// SHA-256 over data that arrives in parts, with the system's own crypto where it is fast: OpenSSL's
// libcrypto offline (it uses the processor's SHA instructions), Qt's own code on the running Windows. A
// plain value owned by its user; one object is used by one thread at a time.

#include <QByteArray>

#include <memory>

namespace platform {

class Sha256 final {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qint64 size);
    // The 32-byte digest of everything added. Call once; the object is spent afterwards.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
