#pragma once

#include "connection/gpib/GpibBoardTable.h"
#include "connection/gpib/GpibSession.h"
#include "platform/Clock.h"

#include <memory>
#include <string>
#include <string_view>

namespace tmwkvr {

// Opens sessions by resource text ("GPIB<board>::<address>"), each through the backend that the
// board table names for its board.
class GpibResourceManager {
public:
    GpibResourceManager(GpibBoardTable table, IClock& clock);

    // Reads the board table (the default location when `boardTablePath` is empty). Null with
    // `error` set when the table cannot be read.
    static std::unique_ptr<GpibResourceManager> create(const std::string& boardTablePath, IClock& clock,
                                                       GpibErrorInfo& error);

    // Splits "GPIB<board>::<address>"; addresses are 0 to 30.
    static bool parseResource(std::string_view resource, std::int32_t& board, std::int32_t& address);

    GpibResult open(std::string_view resource, std::unique_ptr<IGpibSession>& session);
    GpibErrorInfo errorInfo() const { return m_lastError; }

    const GpibBoardTable& boardTable() const { return m_table; }

private:
    GpibBoardTable m_table;
    IClock& m_clock;
    GpibErrorInfo m_lastError;
};

} // namespace tmwkvr
