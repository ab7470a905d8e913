/*
 * Simulates a GPIB-to-LAN controller in front of the instrument, reachable by TCP, by a
 * pseudo-terminal, or both. Each host connection keeps its own Session of controller settings and
 * the line being assembled; hostInput splits bytes into lines and sends "++" lines to command and
 * others to deviceData. Device data reaches the instrument under m_busMutex, and its replies queue
 * in m_replies tagged with a generation; readReply hands them out on "++read" or automatically.
 * The reply queue and the instrument port are shared by all sessions.
 */
#include "sim/GpibController.h"

#include "platform/Text.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tmwkvr::sim {

namespace {
constexpr char kEscape = 0x1b;
constexpr std::size_t kLongestLine = 1024 * 1024;
// Upper bound, in milliseconds, accepted by read_tmo_ms.
constexpr int kLongestReadTimeout = 3000;

// Accepts only one to six plain digits, so stoi cannot overflow and signs or blanks are refused:
// "19" gives 19, while "-1" and "1234567" fail.
bool parseInt(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    value = std::stoi(text);
    return true;
}
} // namespace

struct GpibController::Session {
    explicit Session(Transport t) : transport(t) {}
    Transport transport;
    // Settings of the controller (each host connection sees its own, as a fresh power-up would).
    int mode = 1;
    int address = 19;
    bool autoRead = false;
    bool eoi = true;
    // Selects the terminator appended to device data: 0 CR LF, 1 CR, 2 LF, 3 none.
    int eos = 0;
    bool eotEnable = false;
    int eotChar = 0;
    // Milliseconds readReply waits for a reply, limited to 1 to kLongestReadTimeout.
    int readTimeout = 500;
    // Host line being assembled.
    std::string line;
    // escaped means the previous byte was ESC, so the next one is taken literally; anyEscaped
    // keeps a line with any escaped byte from being read as a controller command; dataBytes counts
    // device data for the drop fault.
    bool escaped = false;
    bool anyEscaped = false;
    long long dataBytes = 0;
};

GpibController::GpibController(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address,
                               int tcpPort, int instrumentAddress, bool pseudoTerminal)
    : m_instrument(instrument), m_recorder(recorder), m_clock(clock), m_instrumentAddress(instrumentAddress) {
    // A negative TCP port leaves TCP off; the pseudo-terminal is optional too.
    if (tcpPort >= 0) {
        m_tcp = std::make_unique<TcpFront>(
            clock, address, tcpPort, [] { return true; },
            [this](UniqueFd connection, const std::atomic<bool>& stopping) {
                serveTcp(std::move(connection), stopping);
            });
    }
    if (pseudoTerminal) {
        m_terminal = std::make_unique<PseudoTerminal>();
    }
}

// stop joins the terminal thread, so it cannot outlive the object.
GpibController::~GpibController() { stop(); }

void GpibController::start() {
    // Cleared before the threads start, so start works again after a stop.
    m_stopping = false;
    if (m_tcp) {
        m_tcp->start();
    }
    if (m_terminal) {
        m_terminalThread = std::thread([this] { runTerminal(); });
    }
}

void GpibController::stop() {
    m_stopping = true;
    if (m_tcp) {
        m_tcp->stop();
    }
    if (m_terminalThread.joinable()) {
        m_terminalThread.join();
    }
}

void GpibController::serveTcp(UniqueFd connection, const std::atomic<bool>& stopping) {
    Session session(Transport::Gpib);
    session.address = m_instrumentAddress;
    const int fd = connection.get();
    bool open = true;
    // After the first failed write, later writes are skipped and the loop ends.
    auto write = [&open, fd](const std::string& bytes) {
        if (open && !writeAll(fd, bytes)) {
            open = false;
        }
    };
    char buffer[65536];
    while (!stopping && open) {
        if (!waitReadable(m_clock, fd, Milliseconds{20})) {
            continue;
        }
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        // A false return is the injected drop fault: the socket is shut down both ways before it
        // closes.
        if (!hostInput(session, buffer, static_cast<std::size_t>(count), write)) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

void GpibController::runTerminal() {
    Session session(Transport::Gpib);
    session.address = m_instrumentAddress;
    const int fd = m_terminal->controller();
    auto write = [fd](const std::string& bytes) { writeAll(fd, bytes); };
    char buffer[65536];
    while (!m_stopping) {
        if (!waitReadable(m_clock, fd, Milliseconds{20})) {
            continue;
        }
        // A failed or empty read does not end the thread; it waits 5 ms and tries again.
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            m_clock.sleepFor(Milliseconds{5});
            continue;
        }
        hostInput(session, buffer, static_cast<std::size_t>(count), write);
    }
}

bool GpibController::hostInput(Session& session, const char* data, std::size_t size,
                               const std::function<void(const std::string&)>& write) {
    const auto dropAfter = m_instrument.dropAfter(Transport::Gpib);
    for (std::size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (session.escaped) {
            session.line.push_back(c);
            session.escaped = false;
            session.anyEscaped = true;
        } else if (c == kEscape) {
            session.escaped = true;
        } else if (c == '\r' || c == '\n') {
            std::string line = std::move(session.line);
            bool anyEscaped = session.anyEscaped;
            session.line.clear();
            session.anyEscaped = false;
            // A line that starts with "++" and has no escaped byte is a controller command;
            // escaping any byte, even a CR or LF, makes it device data, so ESC followed by ESC
            // puts one ESC into the line.
            if (!anyEscaped && line.rfind("++", 0) == 0) {
                command(session, text::trimmed(line.substr(2)), write);
            } else if (!line.empty()) {
                // Empty lines are dropped. The count runs across lines of the session: with a
                // threshold of 100, the line that brings the total to 100 or more is still
                // delivered, and then the connection drops.
                session.dataBytes += static_cast<long long>(line.size());
                deviceData(session, std::move(line), write);
                if (dropAfter && session.dataBytes >= *dropAfter) {
                    m_recorder.add(RecordEntry::Kind::Event, Transport::Gpib,
                                   "controller connection dropped after " + std::to_string(session.dataBytes) +
                                       " bytes (fault)");
                    return false;
                }
            }
        } else if (session.line.size() < kLongestLine) {
            // Bytes past the 1 MiB limit are discarded until the line ends.
            session.line.push_back(c);
        }
    }
    return true;
}

void GpibController::command(Session& session, const std::string& line,
                             const std::function<void(const std::string&)>& write) {
    m_recorder.add(RecordEntry::Kind::Controller, session.transport, "++" + line);
    const std::string name = text::toLower(line.substr(0, line.find(' ')));
    std::string argument = line.find(' ') == std::string::npos ? "" : text::trimmed(line.substr(line.find(' ') + 1));
    int value = 0;
    bool hasValue = parseInt(argument, value);
    // With no argument the value is written back as a line; a non-numeric or out-of-range argument
    // is ignored without reply.
    auto setting = [&](int& target, int low, int high) {
        if (argument.empty()) {
            write(std::to_string(target) + "\r\n");
        } else if (hasValue && value >= low && value <= high) {
            target = value;
        }
    };
    // Flags go through the 0 to 1 setting, so "++eoi" writes 1 or 0 and "++eoi 0" clears it.
    auto flag = [&](bool& target) {
        int number = target ? 1 : 0;
        setting(number, 0, 1);
        target = number != 0;
    };
    if (name == "addr") {
        // Only the first word counts as the primary address, in 0 to 30; anything after it is
        // ignored.
        std::string primary = argument.substr(0, argument.find(' '));
        int address = 0;
        if (argument.empty()) {
            write(std::to_string(session.address) + "\r\n");
        } else if (parseInt(primary, address) && address >= 0 && address <= 30) {
            session.address = address;
        }
    } else if (name == "mode") {
        setting(session.mode, 0, 1);
    } else if (name == "auto") {
        flag(session.autoRead);
    } else if (name == "eoi") {
        flag(session.eoi);
    } else if (name == "eos") {
        setting(session.eos, 0, 3);
    } else if (name == "eot_enable") {
        flag(session.eotEnable);
    } else if (name == "eot_char") {
        setting(session.eotChar, 0, 255);
    } else if (name == "read_tmo_ms") {
        setting(session.readTimeout, 1, kLongestReadTimeout);
    } else if (name == "read") {
        readReply(session, write);
    } else if (name == "clr") {
        // The clear reaches the instrument only when the session addresses it, and it discards
        // every queued reply, including those other sessions have not yet read.
        if (session.address == m_instrumentAddress) {
            std::lock_guard lock(m_busMutex);
            m_instrument.clear(m_port);
            m_replies.clear();
        }
    } else if (name == "ver") {
        write("GPIB-LAN controller (simulated) version 1.00\r\n");
    } else if (name == "spoll") {
        write("0\r\n");
    } else if (name == "srq") {
        write("0\r\n");
    } else if (name == "status") {
        if (argument.empty()) {
            write("0\r\n");
        }
    } else if (name == "ifc" || name == "loc" || name == "llo" || name == "rst" || name == "trg" || name == "savecfg" ||
               name == "lon" || name == "help") {
        // Bus management the instrument does not need to see.
    } else {
        write("Unrecognized command\r\n");
    }
}

void GpibController::deviceData(Session& session, std::string data,
                                const std::function<void(const std::string&)>& write) {
    // Data in mode 0 or sent to another address is dropped without a reply.
    if (session.mode != 1 || session.address != m_instrumentAddress) {
        return; // nobody listens at that address
    }
    // With eos 3 the line passes unchanged.
    switch (session.eos) {
    case 0: data += "\r\n"; break;
    case 1: data += "\r"; break;
    case 2: data += "\n"; break;
    default: break;
    }
    // The wait comes before the bus lock is taken, so readers are not held off during it.
    m_instrument.waitWhileBusy();
    {
        std::lock_guard lock(m_busMutex);
        // Each reply is tagged with the port's generation so that readReply can discard those from
        // before a restart.
        m_instrument.receive(m_port, data.data(), data.size(), session.eoi,
                             [this](const std::string& reply) { m_replies.emplace_back(m_port.generation, reply); });
    }
    // With auto on, each data line is followed by a read, as if "++read" had been sent.
    if (session.autoRead) {
        readReply(session, write);
    }
}

void GpibController::readReply(Session& session, const std::function<void(const std::string&)>& write) {
    if (session.mode != 1 || session.address != m_instrumentAddress) {
        return;
    }
    // For example, with read_tmo_ms 500 the loop polls every 2 ms for up to 500 ms.
    auto deadline = m_clock.now() + Milliseconds{session.readTimeout};
    for (;;) {
        {
            std::lock_guard lock(m_busMutex);
            // What the instrument had to say before it restarted is gone with the restart.
            const unsigned generation = m_instrument.generation();
            // Stale replies are discarded before the first current one is delivered.
            while (!m_replies.empty() && m_replies.front().first != generation) {
                m_replies.pop_front();
            }
            if (!m_replies.empty()) {
                std::string reply = std::move(m_replies.front().second);
                m_replies.pop_front();
                // With eot enabled, the eot_char byte is appended: 10 adds a line feed.
                if (session.eotEnable) {
                    reply.push_back(static_cast<char>(session.eotChar));
                }
                write(reply);
                return;
            }
        }
        // Checked after the queue, so a reply present at the deadline is still delivered.
        if (m_clock.now() >= deadline || m_stopping) {
            return; // a read that times out delivers nothing
        }
        m_clock.sleepFor(Milliseconds{2});
    }
}

} // namespace tmwkvr::sim
