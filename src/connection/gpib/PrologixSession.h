#pragma once

#include "connection/gpib/GpibBoardTable.h"
#include "connection/gpib/GpibSession.h"
#include "connection/gpib/PrologixLink.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tmwkvr {

// How far a buffered reply has come in.
struct PrologixReplyFrame {
    enum class State {
        Incomplete,
        Complete,
        // A definite-length block is in whole; the line feed that normally follows it may still come.
        BlockWithoutTrailer,
    };
    State state = State::Incomplete;
    std::size_t length = 0;
};

// A text reply ends with its line feed; a reply that begins with a definite-length header
// ("#<n><length>") ends after the declared number of bytes (and the line feed after them).
PrologixReplyFrame prologixReplyFrame(std::string_view buffered);
// The length a complete definite-length header at the start of `buffered` declares.
std::optional<std::uint64_t> declaredBlockLength(std::string_view buffered);

// ESC before every CR, LF, ESC and "+" so that the controller passes them to the bus as data.
std::string prologixEscape(std::string_view data);

// A GPIB session through a controller that speaks the "++" command set (over TCP or a serial
// device). The controller forgets a read after at most three seconds, so the session's own
// timeout is kept here and the read is asked for again while it runs.
class PrologixSession final : public GpibSessionBase, public IGpibInterfaceView {
public:
    static constexpr std::int32_t kControllerReadTimeoutMs = 3000;
    static constexpr Milliseconds kConnectTimeout{5000};
    // A silence this long after a read request means the controller gave up on it.
    static constexpr Milliseconds kReadRepeatAfter{kControllerReadTimeoutMs + 500};
    // How long the line feed after a definite-length block is waited for.
    static constexpr Milliseconds kBlockTrailerWait{200};
    // The longest data line handed to the controller at once.
    static constexpr std::size_t kLongestMessage = 64 * 1024;

    static GpibResult open(const GpibBoardConfig& board, std::int32_t address, IClock& clock,
                           std::unique_ptr<IGpibSession>& session, GpibErrorInfo& error);

    GpibResult clear() override;
    GpibResult readFormatted(ConnectionVariant& reply, std::string_view format) override;
    void limitNextBlock(std::uint64_t longest) override { m_blockLimit = longest; }
    GpibResult writeFormatted(const ConnectionVariant& value) override;
    GpibResult setTimeout(std::int32_t milliseconds) override;
    IGpibInterfaceView* gpibInterface() override { return this; }

    // The controller's bus work around a boot transfer needs nothing extra: writes carry EOI.
    GpibResult controlBus(std::int32_t mode, std::int32_t value) override;

private:
    GpibResult writeBytes(std::span<const std::uint8_t> bytes) override;

    PrologixSession(std::unique_ptr<PrologixLink> link, std::int32_t address, IClock& clock, std::string source);

    GpibResult setUp();
    GpibResult sendCommand(std::string_view command);
    GpibResult sendData(std::string_view data);
    GpibResult send(std::string_view wire);

    std::unique_ptr<PrologixLink> m_link;
    std::int32_t m_address;
    IClock& m_clock;
    std::string m_input;
    // The longest block the next read takes (0: no bound but the longest reply).
    std::uint64_t m_blockLimit = 0;
    // What the controller was last told to wait for a reply (a timeout shorter than its longest
    // is told to it too, so that it gives a silent instrument up as early as the host does).
    std::int32_t m_controllerReadTimeoutMs = kControllerReadTimeoutMs;
};

} // namespace tmwkvr
