/*
 * Reads a definite-length block ("#", one digit n, n length digits, then that many bytes) from a
 * byte transport and streams its data into a file descriptor. parseBlockHeader reads such a header
 * from text already in hand, while receiveDefiniteBlock parses the header incrementally across
 * reads and writes data as it arrives, so the block is never held whole in memory.
 * readBackAllowance sizes the overall deadline from the block length, and describe turns a receive
 * outcome into a message.
 */
#include "connection/BlockReceiver.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tmwkvr {

namespace {

bool writeAllTo(int fd, const char* data, std::size_t size) {
    // Partial writes advance the pointer and loop again; EINTR retries, and any other error or a
    // zero-byte write fails so the loop cannot spin.
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

BlockHeader parseBlockHeader(std::string_view text) {
    BlockHeader header;
    // The default header comes back when the text does not start with "#" followed by a digit from
    // 1 to 9.
    if (text.size() < 2 || text[0] != '#' || text[1] < '1' || text[1] > '9') {
        return header;
    }
    const std::size_t digits = static_cast<std::size_t>(text[1] - '0');
    // "#3" or "#312" lack some of their 3 length digits, so more text is needed.
    if (text.size() < 2 + digits) {
        header.state = BlockHeader::State::Incomplete;
        return header;
    }
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[2 + i];
        if (c < '0' || c > '9') {
            return header;
        }
        // There are at most nine digits, so the length stays below one billion and cannot
        // overflow.
        header.length = header.length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    header.state = BlockHeader::State::Complete;
    // "#3120abc" gives length 120 and size 5, with the data starting at index 5.
    header.size = 2 + digits;
    return header;
}

Milliseconds readBackAllowance(std::uint64_t length, Milliseconds replyDeadline) {
    // Whole seconds and the remainder are scaled separately so length is never multiplied by 1000;
    // at a rate of 1000 bytes per second, 2500 bytes gives 2000 + 500 = 2500 ms added to the reply
    // deadline.
    const std::uint64_t transferMs = length / kSlowestReadBackBytesPerSecond * 1000 +
                                     length % kSlowestReadBackBytesPerSecond * 1000 / kSlowestReadBackBytesPerSecond;
    return replyDeadline + Milliseconds(static_cast<Milliseconds::rep>(transferMs));
}

BlockReceiveOutcome receiveDefiniteBlock(ByteTransport& stream, IClock& clock, int fd, const BlockReceiveLimits& limits,
                                         const std::function<bool()>& aborted) {
    // Everything up to the first "#" is the reply's prefix; then one digit n, n length digits and
    // the data. Only this first header is removed: "#" inside the data is data.
    enum class Stage { Hash, DigitCount, Length, Data } stage = Stage::Hash;
    BlockReceiveOutcome outcome;
    int lengthDigitsLeft = 0;
    std::uint64_t declared = 0;
    std::array<char, 4096> buffer{};
    auto finish = [&](BlockReceiveResult result) {
        outcome.result = result;
        return outcome;
    };
    // A header of "#10" declares zero bytes, so the loop ends as soon as the header is parsed and
    // returns Ok with nothing written.
    while (stage != Stage::Data || outcome.written < declared) {
        if (aborted && aborted()) {
            return finish(BlockReceiveResult::Aborted);
        }
        if (clock.now() >= limits.deadline) {
            return finish(BlockReceiveResult::Stalled);
        }
        std::size_t received = 0;
        // Each read waits at most the piece deadline, but never past the overall deadline.
        const auto pieceDeadline = std::min(limits.deadline, clock.deadlineAfter(limits.pieceDeadline));
        const ReceiveStatus status = stream.readSome(buffer.data(), buffer.size(), pieceDeadline, received);
        if (status == ReceiveStatus::Closed) {
            return finish(BlockReceiveResult::Closed);
        }
        if (status == ReceiveStatus::Timeout) {
            // A timeout is reported as Aborted if the abort arrived while waiting, otherwise as
            // Stalled.
            return finish(aborted && aborted() ? BlockReceiveResult::Aborted : BlockReceiveResult::Stalled);
        }
        if (status != ReceiveStatus::Data) {
            return finish(BlockReceiveResult::Error);
        }
        std::size_t at = 0;
        // The stage and the digit count persist across reads, so a header split over two pieces is
        // still parsed.
        while (at < received && stage != Stage::Data) {
            const char c = buffer[at++];
            if (stage == Stage::Hash) {
                if (c == '#') {
                    stage = Stage::DigitCount;
                }
            } else if (stage == Stage::DigitCount) {
                if (c < '1' || c > '9') {
                    return finish(BlockReceiveResult::BadHeader);
                }
                lengthDigitsLeft = c - '0';
                stage = Stage::Length;
            } else {
                if (c < '0' || c > '9') {
                    return finish(BlockReceiveResult::BadHeader);
                }
                declared = declared * 10 + static_cast<std::uint64_t>(c - '0');
                if (--lengthDigitsLeft == 0) {
                    stage = Stage::Data;
                    outcome.declared = declared;
                    // Decided from the header alone, before a byte of data is stored.
                    if (limits.expectedLength && declared != *limits.expectedLength) {
                        return finish(BlockReceiveResult::LengthMismatch);
                    }
                    if (declared > limits.longest) {
                        return finish(BlockReceiveResult::TooLong);
                    }
                }
            }
        }
        if (stage != Stage::Data || at >= received) {
            continue;
        }
        // Bytes past the declared length in the same piece are not written: with "xx#14abcdZ" only
        // "abcd" goes to fd.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(received - at, declared - outcome.written));
        if (take > 0 && !writeAllTo(fd, buffer.data() + at, take)) {
            return finish(BlockReceiveResult::WriteFailed);
        }
        outcome.written += take;
    }
    return finish(BlockReceiveResult::Ok);
}

std::string describe(const BlockReceiveOutcome& outcome, const BlockReceiveLimits& limits) {
    const std::string peer = "the instrument";
    switch (outcome.result) {
    // An empty string stands for success.
    case BlockReceiveResult::Ok: return {};
    case BlockReceiveResult::Stalled:
        return fmt::format("the read-back stalled after {} of {} bytes", outcome.written, outcome.declared);
    case BlockReceiveResult::Closed:
        return fmt::format("{} closed the connection after {} of {} bytes of the read-back", peer, outcome.written,
                           outcome.declared);
    case BlockReceiveResult::BadHeader: return "the read-back is not a definite-length block";
    case BlockReceiveResult::LengthMismatch:
        return fmt::format("the read-back declares {} bytes, the file compared with has {}", outcome.declared,
                           limits.expectedLength.value_or(0));
    case BlockReceiveResult::TooLong:
        return fmt::format("the read-back declares {} bytes, more than the {} taken", outcome.declared, limits.longest);
    case BlockReceiveResult::WriteFailed:
        return fmt::format("the temporary copy could not be written ({})", std::strerror(errno));
    case BlockReceiveResult::Aborted: return "the read-back was aborted";
    case BlockReceiveResult::Error: return "the connection failed during the read-back";
    }
    return {};
}

} // namespace tmwkvr
