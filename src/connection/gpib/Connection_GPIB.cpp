/*
 * Implements the GPIB transport by turning each connection operation into calls on the single
 * IGpibSession held in m_pSession. sessionCall is the common path: it fails when there is no
 * session, and it records any failing result through discardComError as the last cause.
 * openConnection builds a resource manager from the board table and opens "GPIB<port>::<address>";
 * openPort then clears the device and sets the normal timeout. A boot transfer runs
 * prepareBootTransfer (clear, bus start, long timeout), then block headers and raw writes through
 * writeBytes, then finishBootTransfer, which restores the bus and the timeout and sends "EF"
 * unless the owner aborted.
 */
#include "connection/gpib/Connection_GPIB.h"

#include "connection/gpib/GpibResourceManager.h"

#include <fmt/printf.h>

#include <cstring>
#include <new>

namespace tmwkvr {

namespace {
constexpr const char* kSessionInterface = "GPIB I/O session";
constexpr const char* kViewInterface = "GPIB interface view";
constexpr const char* kManagerInterface = "GPIB resource manager";
// Pause after every writeString, even a failed one, and after each raw write that succeeded.
constexpr Milliseconds kAfterWrite{50};
// Settle time after ":SYST:FWLD" and after prepareBootTransfer has switched the bus.
constexpr Milliseconds kModeSettle{1000};
// Bus control arguments around a boot transfer.
constexpr std::int32_t kBootBusMode = 2;
constexpr std::int32_t kBootBusStart = 0;
constexpr std::int32_t kBootBusEnd = 1;
// Bytes the instrument erases and writes per second of a boot record.
constexpr std::int64_t kBlockBytesPerSecond = 80000;

constexpr const char* kUpgradeFailedTitle = "Error: GPIB Upgrade Failed";
} // namespace

CConnection_GPIB::CConnection_GPIB(IConnectionOwner* owner, IFrontEnd& view, IClock& clock)
    : CConnectionBase(owner, view, clock) {}

CConnection_GPIB::~CConnection_GPIB() = default;

// The lambda returns a GpibResult. Without a session, the failure is recorded as an invalid
// pointer against `interfaceName`. On a failing code, the session's own error information is kept.
// Only a successful call clears the last cause.
template <typename Call> bool CConnection_GPIB::sessionCall(const char* interfaceName, Call call) {
    GpibComError error;
    error.interfaceName = interfaceName;
    if (!m_pSession) {
        error.code = kGpibErrorInvalidPointer;
        error.info = GpibErrorInfo{"no GPIB session is open", interfaceName};
        discardComError(error);
        return false;
    }
    GpibResult rc = call(*m_pSession);
    if (gpibFailed(rc)) {
        error.code = rc;
        error.info = m_pSession->errorInfo();
        discardComError(error);
        return false;
    }
    clearLastCause();
    return true;
}

// Takes the error over and resets the caller's copy. The cause is the session's description, or,
// when that is empty, a message built from the interface and the code: code 5 on the I/O session
// gives "the GPIB I/O session failed with code 0x00000005".
void CConnection_GPIB::discardComError(GpibComError& error) {
    m_lastComError = std::move(error);
    error = GpibComError{};
    setLastCause(!m_lastComError.info.description.empty()
                     ? m_lastComError.info.description
                     : fmt::sprintf("the %s failed with code 0x%08X", m_lastComError.interfaceName,
                                    static_cast<std::uint32_t>(m_lastComError.code)));
}

double CConnection_GPIB::getTransferFactor(int index) { return index >= 0 && index <= 4 ? 0.183 : 0.0; }

long CConnection_GPIB::getResetDelay() { return 75000; }

bool CConnection_GPIB::waitForBootPrompt(int) { return true; }

bool CConnection_GPIB::beginBinaryBlock(BootBlockRecord&) { return true; }

// The result of the write is not checked: this returns true in both branches.
bool CConnection_GPIB::enterUpgradeMode(bool acceptsLoadCommand) {
    if (acceptsLoadCommand) {
        writeString(":SYST:FWLD");
        clock().sleepFor(kModeSettle);
    }
    return true;
}

// A null interface view counts as an invalid-pointer failure and is recorded under the view's
// interface name.
bool CConnection_GPIB::bootBusControl(std::int32_t value) {
    return sessionCall(kViewInterface, [&](IGpibSession& session) {
        IGpibInterfaceView* view = session.gpibInterface();
        if (view == nullptr) {
            return kGpibErrorInvalidPointer;
        }
        return view->controlBus(kBootBusMode, value);
    });
}

// The steps short-circuit, so a failed clear leaves the bus and the timeout untouched. The
// one-second settle follows only when all three succeeded.
bool CConnection_GPIB::prepareBootTransfer() {
    if (!sessionCall(kSessionInterface, [](IGpibSession& session) { return session.clear(); }) ||
        !bootBusControl(kBootBusStart) || !sessionCall(kSessionInterface, [](IGpibSession& session) {
            return session.setTimeout(kBootTransferTimeoutMs);
        })) {
        return false;
    }
    clock().sleepFor(kModeSettle);
    return true;
}

// Undoes prepareBootTransfer in reverse order: bus end, normal timeout, then a clear.
bool CConnection_GPIB::finishBootTransfer() {
    if (!bootBusControl(kBootBusEnd) ||
        !sessionCall(kSessionInterface, [](IGpibSession& session) { return session.setTimeout(kNormalTimeoutMs); }) ||
        !sessionCall(kSessionInterface, [](IGpibSession& session) { return session.clear(); })) {
        return false;
    }
    // After an abort the image is incomplete: the instrument must not be told to start it.
    if (!ownerAborted()) {
        if (!writeString("EF") ||
            !sessionCall(kSessionInterface, [](IGpibSession& session) { return session.clear(); })) {
            return false;
        }
    }
    return true;
}

// Sends 10 bytes: record bytes 0 and 1, then bytes 4 to 11; bytes 2 and 3 are skipped. The record
// must therefore hold at least 12 bytes. The owner gets an estimate in whole seconds: start 0 and
// end 131071 give a span of 131072, and 131072 / 80000 = 1.
bool CConnection_GPIB::sendBlockHeader(BootBlockRecord& record) {
    Bytes header;
    header.reserve(10);
    header.push_back(record.bytes[0]);
    header.push_back(record.bytes[1]);
    header.insert(header.end(), record.bytes.begin() + 4, record.bytes.begin() + 12);
    if (!writeBytes(header)) {
        return false;
    }
    record.startAddress = record.bigEndianStart();
    record.endAddress = record.bigEndianEnd();
    if (owner() != nullptr) {
        // The span is computed in 64 bits, so end - start + 1 cannot wrap. An end below the start
        // yields 0 seconds.
        const std::int64_t span = std::int64_t{record.endAddress} - std::int64_t{record.startAddress} + 1;
        owner()->blockTimeNotification(span > 0 ? static_cast<int>(span / kBlockBytesPerSecond) : 0);
    }
    return true;
}

// Allocation failures are caught and reported as false, so writeBytes can show a message instead
// of throwing.
bool CConnection_GPIB::createTransferArray(std::size_t length, Bytes& array) {
    try {
        array.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

std::uint8_t* CConnection_GPIB::accessTransferArray(Bytes& array) { return array.data(); }

// Empty input succeeds without touching the session. Otherwise the bytes are copied into a fresh
// array and written whole; the status from writeRawBlock is discarded.
bool CConnection_GPIB::writeBytes(const Bytes& bytes) {
    if (bytes.empty()) {
        return true;
    }
    Bytes array;
    if (!createTransferArray(bytes.size(), array)) {
        showBox(kUpgradeFailedTitle,
                "The program was unable to allocate a large block of memory it needed.\n"
                "It may help if you close other running applications to free memory, then try again.",
                MessageIcon::Stop);
        return false;
    }
    std::uint8_t* data = accessTransferArray(array);
    if (data == nullptr) {
        showBox(kUpgradeFailedTitle,
                "The program was unable to access a block of memory previously allocated.\n"
                "Contact your local Customer Support office.",
                MessageIcon::Stop);
        return false;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    long status = 0;
    return writeRawBlock(static_cast<long>(array.size()), array, status);
}

bool CConnection_GPIB::releasePort() { return true; }

bool CConnection_GPIB::closePort() { return true; }

bool CConnection_GPIB::isReady() { return true; }

bool CConnection_GPIB::writeString(const std::string& text) {
    ConnectionVariant command;
    makeCommandVariant(text, command);
    const bool written = writeVariant(command);
    waitMs(kAfterWrite.count());
    return written;
}

bool CConnection_GPIB::writeRawBlock(long count, const Bytes& bytes, long& status) {
    status = 0;
    // The count must lie within the buffer and fit the session's 32-bit count. On rejection the
    // status has already been set to 0.
    if (count < 0 || static_cast<std::size_t>(count) > bytes.size() || count > INT32_MAX) {
        return false;
    }
    const bool written = sessionCall(kSessionInterface, [&](IGpibSession& session) {
        return session.writeRaw(static_cast<std::int32_t>(count), bytes);
    });
    if (!written) {
        return false;
    }
    waitMs(kAfterWrite.count());
    return true;
}

long CConnection_GPIB::getPendingOutput() { return 0; }

bool CConnection_GPIB::setReplyTimeout(std::int32_t milliseconds) {
    return sessionCall(kSessionInterface, [=](IGpibSession& session) { return session.setTimeout(milliseconds); });
}

bool CConnection_GPIB::flushInputBuffer() {
    return sessionCall(kSessionInterface, [](IGpibSession& session) { return session.clear(); });
}

// Without a session the limit is dropped.
void CConnection_GPIB::limitNextBlock(std::uint64_t longest) {
    if (m_pSession) {
        m_pSession->limitNextBlock(longest);
    }
}

bool CConnection_GPIB::readResponse(ConnectionVariant& reply) {
    if (sessionCall(kSessionInterface, [&](IGpibSession& session) { return session.readFormatted(reply, "K"); })) {
        return true;
    }
    // A reply that comes after its read gave up must not be taken for the next query's: a device
    // clear empties the instrument's output queue. The read's failure stays the cause.
    if (m_pSession) {
        const std::string cause = lastCause();
        // The clear is called directly rather than through sessionCall, and its result is ignored.
        m_pSession->clear();
        setLastCause(cause);
    }
    return false;
}

void CConnection_GPIB::showOpenFailure() {
    showBox("Error: Communications Test Failure",
            "The program failed to open the GPIB port for an unspecified reason.\n"
            "You should re-check that you have specified the correct\n"
            "GPIB port number and signal generator address.",
            MessageIcon::Stop, MessageButtons::OK, lastCause());
}

// The port and the address are stored first, because the resource name and showSettingsWarning use
// them. Port 0 and address 19 give "GPIB0::19".
bool CConnection_GPIB::openConnection(ConnectionInfo info) {
    m_port = info.port;
    m_address = info.address;

    GpibErrorInfo managerError;
    auto manager = GpibResourceManager::create(info.gpibBoardTable, clock(), managerError);
    if (!manager) {
        GpibComError error{kGpibErrorBoardTable, kManagerInterface, managerError};
        discardComError(error);
        showOpenFailure();
        return false;
    }

    const std::string resource = fmt::sprintf("GPIB%d::%d", m_port, m_address);
    // The previous session goes first: a serial controller can be held by one session only.
    m_pSession.reset();
    std::unique_ptr<IGpibSession> session;
    GpibResult rc = manager->open(resource, session);
    if (gpibFailed(rc)) {
        GpibComError error{rc, kManagerInterface, manager->errorInfo()};
        discardComError(error);
    } else {
        m_pSession = std::move(session);
    }
    afterOpen();
    return openPort();
}

// Only a missing session shows a message. A failed clear or timeout returns false silently and
// skips the timeout step.
bool CConnection_GPIB::openPort() {
    if (!m_pSession) {
        showOpenFailure();
        return false;
    }
    return sessionCall(kSessionInterface, [](IGpibSession& session) { return session.clear(); }) &&
           sessionCall(kSessionInterface, [](IGpibSession& session) { return session.setTimeout(kNormalTimeoutMs); });
}

void CConnection_GPIB::showSettingsWarning() {
    showBox("Confirm GPIB Parameters",
            fmt::sprintf("WARNING: The following GPIB settings should be verified on the signal generator before "
                         "attempting an upgrade:\n\nGPIB Address (%d)\n\nA mis-set value will prevent the application "
                         "from establishing communication with the signal generator.",
                         m_address),
            MessageIcon::Warning);
}

void CConnection_GPIB::afterOpen() {}

bool CConnection_GPIB::writeVariant(const ConnectionVariant& value) {
    // The lambda writes from this local copy of the value.
    const ConnectionVariant copy = value;
    return sessionCall(kSessionInterface, [&](IGpibSession& session) { return session.writeFormatted(copy); });
}

bool CConnection_GPIB::waitMs(long ms) {
    clock().sleepFor(Milliseconds(ms));
    return true;
}

bool CConnection_GPIB::queryToFile(const std::string&, const std::string&) { return true; }

} // namespace tmwkvr
