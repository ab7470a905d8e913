#include "sim/SerialLine.h"

#include <unistd.h>

#include <cerrno>

namespace tmwkvr::sim {

namespace {
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
// Output waiting for a host that never reads is dropped beyond this, as a UART would overrun.
constexpr std::size_t kLargestBacklog = 1024 * 1024;
} // namespace

SerialLine::SerialLine(Instrument& instrument, Recorder& recorder, IClock& clock)
    : m_instrument(instrument), m_recorder(recorder), m_clock(clock) {}

SerialLine::~SerialLine() { stop(); }

void SerialLine::start() {
    m_instrument.setSerialOutput([this](const std::string& bytes) { queue(bytes); });
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void SerialLine::stop() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_instrument.setSerialOutput(nullptr);
}

void SerialLine::queue(const std::string& bytes) {
    std::lock_guard lock(m_outputMutex);
    if (m_output.size() + bytes.size() <= kLargestBacklog) {
        m_output += bytes;
    }
}

void SerialLine::flush() {
    std::lock_guard lock(m_outputMutex);
    if (m_heldByXoff || m_output.empty()) {
        return;
    }
    ssize_t written = ::write(m_terminal.controller(), m_output.data(), m_output.size());
    if (written > 0) {
        m_output.erase(0, static_cast<std::size_t>(written));
    }
}

void SerialLine::feed(const char* data, std::size_t size, std::string& echo) {
    if (size == 0) {
        return;
    }
    m_instrument.waitWhileBusy();
    echo.clear();
    m_instrument.receive(
        m_port, data, size, false, [this](const std::string& reply) { queue(reply); }, &echo);
}

void SerialLine::deliver(const char* data, std::size_t size, std::string& echo) {
    // Software flow control applies to text; binary data (blocks, boot records) passes whole. Where
    // a block begins depends on the bytes before it, wherever the reads happen to split them: the
    // parser takes everything up to each XON or XOFF before it is decided what that byte is.
    std::size_t from = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != kXon && data[i] != kXoff) {
            continue;
        }
        feed(data + from, i - from, echo);
        from = i;
        if (m_instrument.power() == Instrument::Power::Running && !m_port.reader.inBlock()) {
            std::lock_guard lock(m_outputMutex);
            m_heldByXoff = data[i] == kXoff;
            from = i + 1;
        }
    }
    feed(data + from, size - from, echo);
}

void SerialLine::run() {
    char buffer[4096];
    std::string echo;
    while (!m_stopping) {
        flush();
        if (!waitReadable(m_clock, m_terminal.controller(), Milliseconds{5})) {
            continue;
        }
        ssize_t count = ::read(m_terminal.controller(), buffer, sizeof buffer);
        if (count <= 0) {
            // EIO while no client holds the line open cannot happen (we hold it); anything else: retry.
            m_clock.sleepFor(Milliseconds{5});
            continue;
        }
        deliver(buffer, static_cast<std::size_t>(count), echo);
    }
}

} // namespace tmwkvr::sim
