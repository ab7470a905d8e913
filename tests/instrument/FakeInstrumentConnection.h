#pragma once

#include "connection/ConnectionBase.h"
#include "support/ManualClock.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tmwkvr::test {

// A signal generator on the far side of an in-process connection: it answers the SCPI it is
// sent from a table, restarts (and stays silent) for a while after ":SERV:PUP" and after the
// boot ROM's "GU", and records every command line and every raw byte that reached it.
class FakeInstrumentConnection final : public CConnectionBase {
public:
    FakeInstrumentConnection(IConnectionOwner* owner, IFrontEnd& view, ManualClock& clock, std::int32_t type);

    // --- the instrument ---------------------------------------------------------------------
    std::string identification = "Morvane Technologies, E7710C, US00000001, C.02.10";
    // Replies by command, compared without regard to case.
    std::map<std::string, std::string> replies;
    // Called for every command line before the table; a non-empty result is the reply.
    std::function<std::string(const std::string&)> responder;
    Milliseconds restartTime{10000};
    bool echo = false; // repeats "\n\n*IDN?\n" before the identification, as a serial line with echo on
    bool silent = false;
    bool rawWritesFail = false;
    bool lineWritesFail = false;
    bool ready = true;

    std::vector<std::string> commands; // every non-empty command line, in order
    Bytes raw;                         // every raw byte written
    std::vector<std::string> calls;    // the boot and transfer operations called, with arguments
    std::vector<ConnectionInfo> opens;
    std::vector<IClock::TimePoint> commandTimes;
    std::vector<std::pair<std::string, Bytes>> fileBlocks; // header and data of sendFileBlock
    std::string tftpPath;
    FtpUploadRequest ftpRequest;
    std::map<std::string, Bytes> files; // what queryToFile answers, by query
    int clears = 0;                     // flushInputBuffer calls (a device clear over GPIB)

    bool isDown() const { return m_clock.now() < m_downUntil; }
    void restart() { m_downUntil = m_clock.now() + restartTime; }
    int count(const std::string& command) const;

    // --- the connection ---------------------------------------------------------------------
    double getTransferFactor(int index) override { return index == 1 ? 1000.0 : 0.0; }
    long getResetDelay() override { return 0; }
    bool finishBootTransfer() override;
    bool enterUpgradeMode(bool acceptsLoadCommand) override;
    bool sendBlockHeader(BootBlockRecord& record) override;
    bool beginBinaryBlock(BootBlockRecord& record) override;
    bool prepareBootTransfer() override;
    bool waitForBootPrompt(int mode) override;
    bool writeBytes(const Bytes& bytes) override;
    bool releasePort() override { return true; }
    bool closePort() override;
    bool writeString(const std::string& text) override;
    bool writeRawBlock(long, const Bytes& bytes, long& status) override;
    bool isReady() override { return ready; }
    long getPendingOutput() override { return 0; }
    bool flushInputBuffer() override;
    bool readResponse(ConnectionVariant& reply) override;
    bool openConnection(ConnectionInfo info) override;
    void showSettingsWarning() override {}
    bool openPort() override { return true; }
    bool writeVariant(const ConnectionVariant& value) override;
    bool waitMs(long ms) override;
    bool query(const ConnectionVariant& command, ConnectionVariant& reply, bool flag) override;
    bool sendFileBlock(const std::string& header, const std::string& path) override;
    bool queryToFile(const std::string& queryText, const std::string& path) override;
    bool readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength) override;
    bool sendFileByTftp(const std::string& localPath, const std::string& remoteName) override;
    bool sendFileByFtp(const FtpUploadRequest& request) override;

private:
    void receiveLines(const std::string& text);
    void execute(const std::string& command);

    ManualClock& m_clock;
    std::int32_t m_type;
    IClock::TimePoint m_downUntil{};
    std::deque<std::string> m_pending;
};

} // namespace tmwkvr::test
