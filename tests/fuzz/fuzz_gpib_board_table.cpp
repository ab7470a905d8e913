// GPIB board tables of any content, read from a file as a session reads them and parsed as text.
#include "connection/gpib/GpibBoardTable.h"
#include "platform/ScratchFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// What every board of a table that was accepted must satisfy.
void checkBoards(const tmwkvr::GpibBoardTable& table) {
    for (std::int32_t number = 0; number < 32; ++number) {
        const tmwkvr::GpibBoardConfig board = table.board(number);
        if (board.board != number) {
            __builtin_trap();
        }
        if (board.backend == tmwkvr::GpibBackend::Prologix && board.host.empty() == board.device.empty()) {
            __builtin_trap(); // exactly one of host and device
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    tmwkvr::GpibBoardTable parsed;
    std::string error;
    if (tmwkvr::GpibBoardTable::parse(text, "fuzz.ini", parsed, error)) {
        checkBoards(parsed);
    } else if (error.empty()) {
        __builtin_trap(); // a refused table always says why
    }

    static tmwkvr::ScratchFile file("tmwkvr-fuzz-boards");
    if (!file.truncate() || ::write(file.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return 0;
    }
    tmwkvr::GpibBoardTable loaded;
    error.clear();
    if (tmwkvr::GpibBoardTable::load(file.path(), loaded, error)) {
        checkBoards(loaded);
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
