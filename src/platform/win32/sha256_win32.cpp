#include "platform/sha256.h"

#include <QCryptographicHash>

namespace platform {

struct Sha256::State {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::addData(const char *data, qint64 size)
{
    // QCryptographicHash takes an int length: large parts go in pieces.
    while (size > 0) {
        const int part = int(qMin<qint64>(size, 1 << 30));
        m_state->hash.addData(data, part);
        data += part;
        size -= part;
    }
}

QByteArray Sha256::result()
{
    return m_state->hash.result();
}

} // namespace platform
