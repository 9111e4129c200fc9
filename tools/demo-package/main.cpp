// orvane-demo-package: writes a small playable SMPTE package to try the application with.
#include "DemoPackage.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: orvane-demo-package FOLDER [SIZE_MIB, default 64]\n";
        return 2;
    }
    // The size is taken in MiB and shifted left by 20 into bytes, so the default 64 becomes
    // 67108864.
    unsigned long mebibytes = 64;
    if (argc == 3) {
        char* end = nullptr;
        mebibytes = std::strtoul(argv[2], &end, 10);
        // Trailing text after the digits, an empty or zero value, or anything above 65536 is
        // refused with exit code 2.
        if (end == nullptr || *end != '\0' || mebibytes == 0 || mebibytes > 65536) {
            std::cerr << "orvane-demo-package: the size is a number of MiB from 1 to 65536\n";
            return 2;
        }
    }
    try {
        const std::uint64_t bytes =
            Orvane::DemoPackage::MakePackage(ORVANE_SHARED_DIR, argv[1], static_cast<std::size_t>(mebibytes) << 20);
        // The returned byte count is reported rounded down to whole MiB.
        std::cout << argv[1] << " (" << (bytes >> 20) << " MiB of track files)\n";
    } catch (const std::exception& error) {
        std::cerr << "orvane-demo-package: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
