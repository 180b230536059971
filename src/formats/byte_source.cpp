#include "formats/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace korvel::formats {

std::size_t MemorySource::read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
    if (offset >= m_size || count == 0) return 0;  // an empty batch may come with no buffer at all
    const std::size_t n = std::min<std::uint64_t>(count, m_size - offset);
    std::memcpy(out, m_data + offset, n);
    return n;
}

FileSource::FileSource(const std::string& path) {
    m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        const int error = errno;
        ::close(m_descriptor);
        throw std::system_error(error, std::generic_category(), path);
    }
    m_size = static_cast<std::uint64_t>(status.st_size);
    // The readers go through a file once, front to back.
    ::posix_fadvise(m_descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileSource::~FileSource() {
    if (m_descriptor >= 0) ::close(m_descriptor);
}

std::size_t FileSource::read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
    std::size_t done = 0;
    while (done < count && offset + done < m_size) {
        const ssize_t got =
            ::pread(m_descriptor, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "reading the mesh file");
        }
        if (got == 0) break;  // the file shrank under us: what is there is all there is
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace korvel::formats
