// Start-up of whole programs side by side: every program is spawned
// `spawns` times per round (posix_spawn and waitpid, output to /dev/null),
// the programs alternate for `rounds` rounds, and the medians per spawn are
// printed: wall time, and the CPU time (user + system) the children used,
// which a loaded machine disturbs less. The first program is the peer the
// ratios are taken against.
//
//   spawn_time [--rounds N] [--spawns N] -- prog1 args -- prog2 args ...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Whole seconds and microseconds are summed separately, so no carry is needed: 1 s 600000 us user
// plus 0 s 700000 us system gives 1 + 1.3 = 2.3.
double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sorts its own copy, so the caller's samples keep their round order. An even count averages the
// two middle values: 1, 2, 4, 9 gives 3. The list must not be empty; main ensures this by
// requiring at least one round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// argv must end in a null pointer, and argv[0] must be a path, since posix_spawn does not search
// PATH.
void spawnOnce(const std::vector<char*>& argv, const posix_spawn_file_actions_t& actions) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    // Retries when a signal interrupts the wait. The child must be reaped before returning,
    // because RUSAGE_CHILDREN counts only children that have been waited for.
    while (waitpid(pid, &status, 0) < 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    int spawns = 20;
    std::vector<std::vector<char*>> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--spawns") == 0 && i + 1 < argc) {
            spawns = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--") == 0) {
            programs.emplace_back();
        } else if (!programs.empty()) {
            programs.back().push_back(argv[i]);
        }
    }
    // A "--" with nothing after it leaves an empty list, which has no argv[0] to start.
    programs.erase(std::remove_if(programs.begin(), programs.end(),
                                  [](const std::vector<char*>& p) { return p.empty(); }),
                   programs.end());
    // atoi gives 0 for text that is not a number, so such a value also ends here. Later code
    // divides by spawns and takes medians over rounds.
    if (programs.empty() || rounds < 1 || spawns < 1) {
        std::fprintf(stderr, "usage: spawn_time [--rounds N] [--spawns N] -- prog args ...\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (std::vector<char*>& program : programs) {
        // Added only after the empty lists are gone, since the terminator would make them look
        // non-empty.
        program.push_back(nullptr);
        spawnOnce(program, actions);  // warm-up: page cache, loader cache
    }

    std::vector<std::vector<double>> wall(programs.size()), cpu(programs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            rusage before{}, after{};
            // These totals cover all children reaped so far, warm-up included, so only the
            // difference across the batch belongs to this program.
            getrusage(RUSAGE_CHILDREN, &before);
            const auto start = std::chrono::steady_clock::now();
            for (int s = 0; s < spawns; ++s) {
                spawnOnce(programs[p], actions);
            }
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            getrusage(RUSAGE_CHILDREN, &after);
            wall[p].push_back(elapsed.count() / spawns);
            cpu[p].push_back((cpuSeconds(after) - cpuSeconds(before)) / spawns);
        }
    }
    std::printf("median of %d alternating rounds of %d spawns, ms per spawn\n", rounds, spawns);
    std::printf("%-48s %9s %7s %9s %7s\n", "program", "wall", "ratio", "cpu", "ratio");
    const double wall0 = median(wall[0]);
    const double cpu0 = median(cpu[0]);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::string name;
        // Stops at the null terminator added before the warm-up.
        for (char* const* a = programs[p].data(); *a != nullptr; ++a) {
            name += (name.empty() ? "" : " ") + std::string(*a);
        }
        // Keeps the end of a long command line within the 48-character column: of 60 characters,
        // the last 45 follow the three dots.
        if (name.size() > 48) {
            name = "..." + name.substr(name.size() - 45);
        }
        const double w = median(wall[p]);
        const double c = median(cpu[p]);
        std::printf("%-48s %9.3f %7.2f %9.3f %7.2f\n", name.c_str(), w * 1e3, w / wall0, c * 1e3,
                    c / cpu0);
    }
    return 0;
}
