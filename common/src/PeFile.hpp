#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelvor {
namespace common {

// An open file as the PE header reader reads it: a position moved to
// absolute offsets, sequential reads from it, and the file's size. A platform
// body opens real files (through the WOW64 guard on Windows); PeBytes serves
// bytes held in memory.
class PeFile {
public:
    virtual ~PeFile();

    // False when the position cannot be set there. A position past the end
    // is allowed; reads from it find nothing.
    virtual bool seek(std::uint64_t offset) = 0;
    // Reads up to `size` bytes at the position and moves past them; fewer
    // only at the end of the file. False when a read call failed.
    virtual bool read(void* buffer, std::size_t size, std::size_t& got) = 0;
    // False when the size cannot be learned.
    virtual bool size(std::uint64_t& bytes) = 0;
    // Throws the system's error of the last call that failed, after the message.
    [[noreturn]] virtual void fail(const std::string& message) const = 0;
};

// Opens a file for reading; throws "Failed to open file" with the system's
// error when it cannot.
std::unique_ptr<PeFile> open_pe_file(const std::string& path);

// Bytes in memory as a file: for tests and fuzzing.
class PeBytes : public PeFile {
public:
    explicit PeBytes(std::string bytes);
    ~PeBytes() override;

    bool seek(std::uint64_t offset) override;
    bool read(void* buffer, std::size_t size, std::size_t& got) override;
    bool size(std::uint64_t& bytes) override;
    [[noreturn]] void fail(const std::string& message) const override;

private:
    std::string _bytes;
    std::uint64_t _position = 0;
};

}  // namespace common
}  // namespace zelvor
