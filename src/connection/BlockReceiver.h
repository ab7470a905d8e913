#pragma once

#include "connection/ByteTransport.h"
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tmwkvr {

// The header "#<n><n digits>" of a definite-length block at the start of `text`: n from 1 to 9
// digits give the length of the data that follows. Incomplete while digits are still to come;
// NotABlock for anything else ("#0" included: its length is not declared).
struct BlockHeader {
    enum class State { NotABlock, Incomplete, Complete };
    State state = State::NotABlock;
    std::size_t size = 0;     // bytes of the header
    std::uint64_t length = 0; // bytes of data it declares
};
BlockHeader parseBlockHeader(std::string_view text);

// A file read back from the instrument is a definite-length block "#<n><length><data>". The host
// takes it by its declared length; these are the bounds it keeps while it does.
struct BlockReceiveLimits {
    // The length the block must declare (the size of the file it is compared with); a header that
    // declares another one fails at once. Empty: any length up to `longest`.
    std::optional<std::uint64_t> expectedLength;
    std::uint64_t longest = 0;
    // When the whole block must be in, however steadily its bytes trickle.
    IClock::TimePoint deadline{};
    // The longest pause between two pieces.
    Milliseconds pieceDeadline{5000};
};

enum class BlockReceiveResult {
    Ok,
    Stalled,        // no piece within the piece deadline, or the whole block not within its deadline
    Closed,         // the instrument ended the connection before the last byte
    BadHeader,      // no "#<digit><digits>" header
    LengthMismatch, // the header declares another length than the file compared with
    TooLong,        // the header declares more than the longest block taken
    WriteFailed,    // the local file could not take the bytes
    Aborted,        // the operator aborted
    Error,          // the connection failed
};

// The slowest instrument still served: a block may take the reply deadline plus its length at this
// rate before it is given up.
inline constexpr std::uint64_t kSlowestReadBackBytesPerSecond = 100 * 1024;
Milliseconds readBackAllowance(std::uint64_t length, Milliseconds replyDeadline);

struct BlockReceiveOutcome {
    BlockReceiveResult result = BlockReceiveResult::Error;
    std::uint64_t declared = 0; // the length the header declared (0 before the header was read)
    std::uint64_t written = 0;  // data bytes written to the file
};

// Receives one definite-length block from `stream` and writes its data (only the data: the first
// header is removed, and nothing after the declared length is kept) to the descriptor `fd`.
// `aborted` is asked between pieces.
BlockReceiveOutcome receiveDefiniteBlock(ByteTransport& stream, IClock& clock, int fd, const BlockReceiveLimits& limits,
                                         const std::function<bool()>& aborted);

// Why a block was not taken, for the cause of the failure ("" for Ok).
std::string describe(const BlockReceiveOutcome& outcome, const BlockReceiveLimits& limits);

} // namespace tmwkvr
