#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::formats {

// Where a reader's bytes come from. Readers take a file a window at a time, so that reading a
// file never holds more of it in memory than the window at hand (and the page cache, not the
// process, keeps what was read); bytes already in memory are read in place.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies the bytes from `offset` on into `out`: `count` of them, or as many as there are
    // before the end. Returns how many. Safe to call from several threads at once.
    virtual std::size_t read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    std::size_t read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// A regular file, read with pread. Throws std::system_error when it cannot be opened.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t size() const override { return m_size; }
    std::size_t read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const override;

private:
    int m_descriptor = -1;
    std::uint64_t m_size = 0;
};

}  // namespace korvel::formats
