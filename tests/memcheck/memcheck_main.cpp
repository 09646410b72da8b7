// Runs a short frame loop of every mode on a memory block that was never
// written, and writes everything the host sees to /dev/null. Under valgrind's
// memcheck a field the library reads before setting shows up as a use of an
// uninitialised value, at the latest in the write of the output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "api/state_run.h"

int main() {
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) return 2;
    int runs = 0;
    for (zstate::RunConfig cfg : zstate::all_configs(2)) {
        cfg.frames = 6;
        const zstate::Capture c = zstate::run(cfg, zstate::Block::kUninitialised);
        if (c.bytes.empty() || write(fd, c.bytes.data(), c.bytes.size()) < 0) {
            std::fprintf(stderr, "%s: no output\n", cfg.name().c_str());
            return 1;
        }
        ++runs;
    }
    close(fd);
    std::printf("zor_memcheck: %d runs\n", runs);
    return 0;
}
