// A process with a large read-only mapping it never touches, for the tests
// of the process scan: reading it costs the scanner time, not memory of this
// process. Holds it until its standard input ends.
//   mapping_holder <GiB>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mapping_holder <GiB>\n");
        return 2;
    }
    const size_t size = static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) << 30;
    void* mapping =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    for (;;) {
        char byte;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return 0;
        }
    }
}
