/*
 * Turns resource text such as "GPIB0::5" into a board number and a primary address, looks the
 * board up in a table read once by create, and opens the session through the backend that board's
 * configuration names. Boards marked Prologix go through PrologixSession and every other board
 * goes through LinuxGpibSession. A failed open leaves its error information in the manager rather
 * than in a session, and errorInfo hands it back.
 */
#include "connection/gpib/GpibResourceManager.h"

#include "connection/gpib/LinuxGpibSession.h"
#include "connection/gpib/PrologixSession.h"
#include "platform/Text.h"

#include <fmt/format.h>

#include <charconv>

namespace tmwkvr {

namespace {
constexpr const char* kManagerSource = "GPIB resource manager";
constexpr std::int32_t kHighestPrimaryAddress = 30;

// Parses a decimal integer at the front of `text` and consumes it. On no digits or overflow,
// `text` is left untouched and false is returned. from_chars itself accepts a leading minus, which
// is why parseResource refuses signs before calling it.
bool takeNumber(std::string_view& text, std::int32_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// Consumes `prefix` only when text::istartsWith finds it at the front of `text`. Otherwise `text`
// is left as it was.
bool takeNoCase(std::string_view& text, std::string_view prefix) {
    if (!text::istartsWith(text, prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}
} // namespace

GpibResourceManager::GpibResourceManager(GpibBoardTable table, IClock& clock)
    : m_table(std::move(table)), m_clock(clock) {}

std::unique_ptr<GpibResourceManager> GpibResourceManager::create(const std::string& boardTablePath, IClock& clock,
                                                                 GpibErrorInfo& error) {
    GpibBoardTable table;
    std::string why;
    if (!GpibBoardTable::load(boardTablePath, table, why)) {
        error = GpibErrorInfo{why, kManagerSource};
        return nullptr;
    }
    return std::make_unique<GpibResourceManager>(std::move(table), clock);
}

bool GpibResourceManager::parseResource(std::string_view resource, std::int32_t& board, std::int32_t& address) {
    std::string_view rest = resource;
    // Each step consumes from `rest`, so the checks follow the order of the text. Signs are
    // refused before each number: without that check, "GPIB0::-3" would reach takeNumber and parse
    // as address -3.
    if (!takeNoCase(rest, "GPIB") || rest.empty() || rest.front() == '-' || rest.front() == '+' ||
        !takeNumber(rest, board) || !takeNoCase(rest, "::") || rest.empty() || rest.front() == '-' ||
        rest.front() == '+' || !takeNumber(rest, address)) {
        return false;
    }
    // Trailing text fails the whole resource. For example, "GPIB0::5::INSTR" leaves "::INSTR" in
    // `rest`, and "GPIB0::31" is past the highest primary address.
    return rest.empty() && board >= 0 && address >= 0 && address <= kHighestPrimaryAddress;
}

GpibResult GpibResourceManager::open(std::string_view resource, std::unique_ptr<IGpibSession>& session) {
    std::int32_t board = 0;
    std::int32_t address = 0;
    if (!parseResource(resource, board, address)) {
        m_lastError = GpibErrorInfo{
            fmt::format("\"{}\" is not a GPIB resource (GPIB<board>::<address>, address 0 to 30)", resource),
            kManagerSource};
        return kGpibErrorInvalidResource;
    }
    // Any non-negative board number reaches the table lookup, and the backend field of the config
    // it returns picks the session type.
    const GpibBoardConfig config = m_table.board(board);
    GpibErrorInfo error;
    GpibResult rc = config.backend == GpibBackend::Prologix
                        ? PrologixSession::open(config, address, m_clock, session, error)
                        : LinuxGpibSession::open(config, address, session, error);
    // Only a failure overwrites m_lastError. A successful open leaves the previous error
    // information in place.
    if (gpibFailed(rc)) {
        m_lastError = error;
    }
    return rc;
}

} // namespace tmwkvr
