/*
 * Finds the running program's folder through the /proc/self/exe link and places its data folder
 * beside it, returning empty paths when the link cannot be read.
 */
#include "platform/DataPaths.h"

#include <system_error>

namespace tmwkvr {

std::filesystem::path programDirectory() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return self.parent_path();
}

std::filesystem::path programDataDirectory() {
    auto directory = programDirectory();
    if (directory.empty()) {
        return {};
    }
    // For example, "/opt/t/bin/prog" gives "/opt/t/share/tmwkvr-upgrade".
    return (directory.parent_path() / "share" / "tmwkvr-upgrade").lexically_normal();
}

} // namespace tmwkvr
