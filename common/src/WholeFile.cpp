#include "WholeFile.hpp"

#include <fstream>

#include "SlabPool.hpp"

namespace zelvor {
namespace common {

WholeFileRead read_whole_file(const std::string& path, std::string& text) {
    text.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return WholeFileRead::CannotOpen;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        text.reserve(huge_page_capacity(static_cast<std::size_t>(size)));
        advise_huge_pages(text.data(), text.capacity());
    }
    // Read on to the end: the file may have grown since it was measured.
    char buffer[65536];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return in.bad() ? WholeFileRead::ReadError : WholeFileRead::Done;
}

}  // namespace common
}  // namespace zelvor
