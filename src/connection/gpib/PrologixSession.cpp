#include "connection/gpib/PrologixSession.h"

#include "connection/BlockReceiver.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace tmwkvr {

namespace {
// How long the bytes of a refused block may still arrive after the device clear.
constexpr Milliseconds kDrainAfterRefusal{300};
constexpr char kEscape = 0x1B;
// A reply without its end this long is not a reply from a signal generator.
constexpr std::size_t kLongestReply = 256u * 1024u * 1024u;
} // namespace

PrologixReplyFrame prologixReplyFrame(std::string_view buffered) {
    using State = PrologixReplyFrame::State;
    const BlockHeader header = parseBlockHeader(buffered);
    if (header.state == BlockHeader::State::Incomplete) {
        return {State::Incomplete, 0};
    }
    if (header.state == BlockHeader::State::Complete) {
        const std::size_t total = header.size + static_cast<std::size_t>(header.length);
        if (buffered.size() < total) {
            return {State::Incomplete, 0};
        }
        if (buffered.size() == total) {
            return {State::BlockWithoutTrailer, total};
        }
        return {State::Complete, buffered[total] == '\n' ? total + 1 : total};
    }
    auto lineFeed = buffered.find('\n');
    if (lineFeed == std::string_view::npos) {
        return {State::Incomplete, 0};
    }
    return {State::Complete, lineFeed + 1};
}

std::optional<std::uint64_t> declaredBlockLength(std::string_view buffered) {
    const BlockHeader header = parseBlockHeader(buffered);
    if (header.state != BlockHeader::State::Complete) {
        return std::nullopt;
    }
    return header.length;
}

std::string prologixEscape(std::string_view data) {
    std::string wire;
    wire.reserve(data.size() + data.size() / 8 + 1);
    for (char c : data) {
        if (c == '\r' || c == '\n' || c == kEscape || c == '+') {
            wire.push_back(kEscape);
        }
        wire.push_back(c);
    }
    return wire;
}

PrologixSession::PrologixSession(std::unique_ptr<PrologixLink> link, std::int32_t address, IClock& clock,
                                 std::string source)
    : GpibSessionBase(std::move(source)), m_link(std::move(link)), m_address(address), m_clock(clock) {}

GpibResult PrologixSession::open(const GpibBoardConfig& board, std::int32_t address, IClock& clock,
                                 std::unique_ptr<IGpibSession>& session, GpibErrorInfo& error) {
    const std::string source = fmt::format("GPIB{}::{} (prologix)", board.board, address);
    std::string why;
    std::unique_ptr<PrologixLink> link = board.device.empty()
                                             ? PrologixLink::connectTcp(board.host, board.tcpPort, clock,
                                                                        kConnectTimeout, why)
                                             : PrologixLink::openSerial(board.device, board.baudRate, clock, why);
    if (!link) {
        error = GpibErrorInfo{why, source};
        return kGpibErrorResourceNotFound;
    }
    std::unique_ptr<PrologixSession> opened(new PrologixSession(std::move(link), address, clock, source));
    GpibResult rc = opened->setUp();
    if (gpibFailed(rc)) {
        error = opened->errorInfo();
        return rc;
    }
    session = std::move(opened);
    return kGpibSuccess;
}

GpibResult PrologixSession::setUp() {
    // Controller mode, the instrument's address, reads only when asked, EOI with the last byte of
    // every write, nothing appended to what we send (escaped line ends are sent as data), nothing
    // appended to what we receive. Nothing is saved in the controller's own memory.
    const std::string commands = fmt::format("++mode 1\n++addr {}\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 0\n"
                                             "++read_tmo_ms {}\n",
                                             m_address, kControllerReadTimeoutMs);
    GpibResult rc = send(commands);
    if (!gpibFailed(rc)) {
        m_link->discardInput();
    }
    return rc;
}

GpibResult PrologixSession::send(std::string_view wire) {
    std::string why;
    if (!m_link->writeAll(wire, Milliseconds(m_timeoutMs), why)) {
        return fail(kGpibErrorIo, why);
    }
    return kGpibSuccess;
}

GpibResult PrologixSession::sendCommand(std::string_view command) {
    std::string wire(command);
    wire.push_back('\n');
    return send(wire);
}

GpibResult PrologixSession::sendData(std::string_view data) {
    // Controllers hold a host line in a buffer of their own, so a long write (a firmware image)
    // goes out as several bus messages. Each ends with EOI, which inside a block is data.
    while (!data.empty()) {
        const std::string_view piece = data.substr(0, kLongestMessage);
        data.remove_prefix(piece.size());
        std::string wire = prologixEscape(piece);
        wire.push_back('\n');
        GpibResult rc = send(wire);
        if (gpibFailed(rc)) {
            return rc;
        }
    }
    return kGpibSuccess;
}

GpibResult PrologixSession::clear() {
    m_input.clear();
    m_link->discardInput();
    return sendCommand("++clr");
}

GpibResult PrologixSession::readFormatted(ConnectionVariant& reply, std::string_view format) {
    using State = PrologixReplyFrame::State;
    if (format != "K") {
        return fail(kGpibErrorUnsupportedFormat, fmt::format("the read format \"{}\" is not offered", format));
    }
    // What came in since the last read (a controller read still running when the last one timed
    // out delivers the next reply by itself) counts; a line feed left alone after a block that
    // ended at its declared length is an empty message, which is no reply.
    std::string why;
    if (m_link->readAvailable(m_input, why) < 0) {
        m_input.clear();
        return fail(kGpibErrorIo, why);
    }
    m_input.erase(0, m_input.find_first_not_of('\n') == std::string::npos ? m_input.size()
                                                                          : m_input.find_first_not_of('\n'));
    if (prologixReplyFrame(m_input).state != State::Complete) {
        GpibResult rc = sendCommand("++read eoi");
        if (gpibFailed(rc)) {
            return rc;
        }
    }
    const auto deadline = m_clock.deadlineAfter(Milliseconds(m_timeoutMs));
    auto lastActivity = m_clock.now();
    std::optional<IClock::TimePoint> trailerDeadline;
    const std::uint64_t blockLimit = std::exchange(m_blockLimit, 0);
    for (;;) {
        // A block that declares more than the caller takes is refused at its header, not after
        // its bytes (or the timeout) have come.
        if (const auto declared = declaredBlockLength(m_input); blockLimit > 0 && declared && *declared > blockLimit) {
            // A device clear makes the instrument stop talking; what was already on its way is
            // dropped, so that the next reply starts clean.
            (void)clear();
            const auto drainEnd = m_clock.now() + kDrainAfterRefusal;
            std::string dropped;
            while (m_link->waitReadable(drainEnd) == WaitResult::Ready && m_link->readAvailable(dropped, why) > 0) {
                dropped.clear();
            }
            m_input.clear();
            return fail(kGpibErrorIo, fmt::format("the reply from address {} declares a block of {} bytes, more than "
                                                  "the {} expected",
                                                  m_address, *declared, blockLimit));
        }
        PrologixReplyFrame frame = prologixReplyFrame(m_input);
        if (frame.state == State::BlockWithoutTrailer && !trailerDeadline) {
            trailerDeadline = m_clock.now() + kBlockTrailerWait;
        }
        if (frame.state == State::Complete ||
            (frame.state == State::BlockWithoutTrailer && m_clock.now() >= *trailerDeadline)) {
            reply.setText(m_input.substr(0, frame.length));
            m_input.erase(0, frame.length);
            return kGpibSuccess;
        }
        if (m_input.size() > kLongestReply) {
            m_input.clear();
            return fail(kGpibErrorIo, fmt::format("the reply grew beyond {} bytes without ending", kLongestReply));
        }
        auto waitUntil = std::min(deadline, lastActivity + kReadRepeatAfter);
        if (trailerDeadline) {
            waitUntil = std::min(waitUntil, *trailerDeadline);
        }
        WaitResult waited = m_link->waitReadable(waitUntil);
        if (waited == WaitResult::Ready) {
            long n = m_link->readAvailable(m_input, why);
            if (n < 0) {
                m_input.clear();
                return fail(kGpibErrorIo, why);
            }
            if (n > 0) {
                lastActivity = m_clock.now();
                if (m_input.find_first_not_of('\n') == std::string::npos) {
                    m_input.clear();
                }
            }
            continue;
        }
        if (waited == WaitResult::Error) {
            m_input.clear();
            return fail(kGpibErrorIo, fmt::format("waiting for the controller {} failed", m_link->name()));
        }
        const auto now = m_clock.now();
        if (now >= deadline) {
            m_input.clear();
            return fail(kGpibErrorTimeout,
                        fmt::format("no whole reply from address {} within {} ms", m_address, m_timeoutMs));
        }
        if (now >= lastActivity + kReadRepeatAfter && !(trailerDeadline && now >= *trailerDeadline)) {
            GpibResult rc = sendCommand("++read eoi");
            if (gpibFailed(rc)) {
                return rc;
            }
            lastActivity = now;
        }
    }
}

GpibResult PrologixSession::writeFormatted(const ConnectionVariant& value) { return sendData(value.toText()); }

GpibResult PrologixSession::setTimeout(std::int32_t milliseconds) {
    if (milliseconds <= 0) {
        return fail(kGpibErrorInvalidArgument, fmt::format("the timeout {} ms is not positive", milliseconds));
    }
    m_timeoutMs = milliseconds;
    const std::int32_t controllerTimeout = std::min(milliseconds, kControllerReadTimeoutMs);
    if (controllerTimeout != m_controllerReadTimeoutMs) {
        GpibResult rc = sendCommand(fmt::format("++read_tmo_ms {}", controllerTimeout));
        if (gpibFailed(rc)) {
            return rc;
        }
        m_controllerReadTimeoutMs = controllerTimeout;
    }
    return kGpibSuccess;
}

GpibResult PrologixSession::writeBytes(std::span<const std::uint8_t> bytes) {
    return sendData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

GpibResult PrologixSession::controlBus(std::int32_t, std::int32_t) { return kGpibSuccess; }

} // namespace tmwkvr
