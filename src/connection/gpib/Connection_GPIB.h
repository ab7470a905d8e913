#pragma once

#include "connection/ConnectionBase.h"
#include "connection/gpib/GpibSession.h"

#include <memory>

namespace tmwkvr {

// A failed session call: its result code, the interface it was made on and the session's error
// information.
struct GpibComError {
    GpibResult code = kGpibSuccess;
    std::string interfaceName;
    GpibErrorInfo info;
};

// The transport for instruments on a GPIB bus. It does no bus work itself: every operation is a
// handful of calls on a GPIB session ("GPIB<board>::<address>") opened through the board table.
// Session failures make the operation return false without a message; only a connection that
// obtained no session at all tells the operator.
class CConnection_GPIB : public CConnectionBase {
public:
    static constexpr std::int32_t kNormalTimeoutMs = 5000;
    static constexpr std::int32_t kBootTransferTimeoutMs = 50000;

    CConnection_GPIB(IConnectionOwner* owner, IFrontEnd& view, IClock& clock);
    ~CConnection_GPIB() override;

    double getTransferFactor(int index) override;
    long getResetDelay() override;
    bool waitForBootPrompt(int mode) override;
    bool finishBootTransfer() override;
    bool beginBinaryBlock(BootBlockRecord& record) override;
    bool sendBlockHeader(BootBlockRecord& record) override;
    bool enterUpgradeMode(bool acceptsLoadCommand) override;
    bool prepareBootTransfer() override;
    [[nodiscard]] bool writeBytes(const Bytes& bytes) override;
    bool releasePort() override;
    bool closePort() override;
    bool writeString(const std::string& text) override;
    bool writeRawBlock(long count, const Bytes& bytes, long& status) override;
    bool isReady() override;
    long getPendingOutput() override;
    bool flushInputBuffer() override;
    bool readResponse(ConnectionVariant& reply) override;
    void limitNextBlock(std::uint64_t longest) override;
    bool openConnection(ConnectionInfo info) override;
    void showSettingsWarning() override;
    bool openPort() override;
    void afterOpen() override;
    bool writeVariant(const ConnectionVariant& value) override;
    bool waitMs(long ms) override;
    bool queryToFile(const std::string& queryText, const std::string& path) override;

    // The reply timeout of the reads that follow (kNormalTimeoutMs as opened); false when the
    // session refused it.
    bool setReplyTimeout(std::int32_t milliseconds);

    // Keeps the last session failure for diagnostics and as the cause of what failed.
    void discardComError(GpibComError& error);
    const GpibComError& lastComError() const { return m_lastComError; }
    bool hasSession() const { return m_pSession != nullptr; }

protected:
    // The transfer array of writeBytes: false when it cannot be created, null data when it
    // cannot be reached. Overridable so that both faults can be shown.
    virtual bool createTransferArray(std::size_t length, Bytes& array);
    virtual std::uint8_t* accessTransferArray(Bytes& array);

private:
    template <typename Call> bool sessionCall(const char* interfaceName, Call call);
    bool bootBusControl(std::int32_t value);
    void showOpenFailure();

    std::unique_ptr<IGpibSession> m_pSession;
    GpibComError m_lastComError;
};

} // namespace tmwkvr
