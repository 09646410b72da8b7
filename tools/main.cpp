// zor_host: stands in for the phone's audio host. It runs the library's
// lifecycle and frames on WAV files or on a built-in call scenario.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli.h"
#include "host.h"

int main(int argc, char** argv) {
    zhost::Options o;
    std::string err;
    int rc = zhost::parse_args(argc, argv, &o, &err);
    if (rc == 0) rc = zhost::parse_kernel_form(std::getenv(zhost::kKernelsVariable), &o, &err);
    if (rc == 0 && o.help) {
        zhost::print_usage(stdout);
        return 0;
    }
    if (rc == 0) {
        try {
            rc = zhost::run_host(o, nullptr, &err);
        } catch (const std::bad_alloc&) {
            err = "out of memory";
            rc = zhost::kExitFailure;
        }
    }
    if (rc != 0) {
        std::fprintf(stderr, "zor_host: %s%s\n", err.c_str(),
                     rc == zhost::kExitUsage ? " (see zor_host --help)" : "");
    }
    return rc;
}
