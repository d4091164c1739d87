// libFuzzer target for the PE reader: any bytes must give an answer without a crash, a hang or a read
// outside the data (AddressSanitizer and UndefinedBehaviorSanitizer watch), a version is always
// four dot-separated numbers, and an icon is always whole. Built and run by scripts/fuzz-pe.
#include "util/pereader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    pe::MemorySource src(data, size);

    std::uint16_t machine = 0;
    const bool haveMachine = pe::readMachine(src, &machine);
    if (pe::isPe32(src) != (haveMachine && machine == pe::kMachineI386))
        __builtin_trap();

    pe::FileVersion version;
    const bool haveVersion = pe::readFileVersion(src, &version);
    const std::string text = pe::fileVersionText(src);
    if (haveVersion != !text.empty())
        __builtin_trap();
    if (!text.empty() && std::count(text.begin(), text.end(), '.') != 3)
        __builtin_trap();

    // An icon is whole or absent: its size within the limits and one pixel per place.
    pe::IconPixels icon;
    if (pe::readFirstIcon(src, &icon)) {
        if (icon.width <= 0 || icon.width > 256 || icon.height <= 0 || icon.height > 256 ||
            icon.argb.size() != std::size_t(icon.width) * std::size_t(icon.height))
            __builtin_trap();
    } else if (!icon.argb.empty()) {
        __builtin_trap();
    }
    return 0;
}
