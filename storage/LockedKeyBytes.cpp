#include "storage/LockedKeyBytes.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace pastframe {

LockedKeyBytes::LockedKeyBytes(const QByteArray& key) : m_size(key.size()) {
    // A page of its own, so that unlocking it never unlocks another key sharing the page.
    const long page = ::sysconf(_SC_PAGESIZE);
    m_pageSize = page > 0 ? page : 4096;
    while (m_pageSize < m_size)
        m_pageSize *= 2;
    void* mapped = ::mmap(nullptr, size_t(m_pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    m_page = static_cast<char*>(mapped);
    m_locked = ::mlock(m_page, size_t(m_pageSize)) == 0;
    ::madvise(m_page, size_t(m_pageSize), MADV_DONTDUMP);
    std::memcpy(m_page, key.constData(), size_t(m_size));
}

LockedKeyBytes::~LockedKeyBytes() {
    OPENSSL_cleanse(m_page, size_t(m_pageSize));
    if (m_locked)
        ::munlock(m_page, size_t(m_pageSize));
    ::munmap(m_page, size_t(m_pageSize));
}

QByteArray LockedKeyBytes::view() const {
    return QByteArray::fromRawData(m_page, m_size);
}

void LockedKeyBytes::wipeIfSoleHolder(QByteArray& key) {
    if (key.isEmpty() || !key.isDetached())
        return;
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    key.clear();
}

} // namespace pastframe
