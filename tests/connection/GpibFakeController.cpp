/*
 * A fake GPIB controller for tests, reached either on a loopback TCP port or through a
 * pseudo-terminal device path. Each service pass accepts clients and reads their bytes, splitting
 * them into lines. Unescaped "++" lines are taken as controller commands and the rest as data
 * messages to the current address, and queued replies go to clients that asked to read. Passes are
 * driven either by a one-millisecond callback on a manual clock (attach) or by a background thread
 * (startThread). Replies come from a responder function and are queued per address with a ready
 * time, optionally split in two. One mutex guards this state, and the accessors take it too.
 */
#include "connection/GpibFakeController.h"

#include "support/ManualClock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tmwkvr::test {

namespace {
constexpr char kEscape = 0x1B;

// Writes all of data, falling back to write() for the pseudo-terminal, which is no socket.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. On EAGAIN it waits up to one second for
// room; a zero write, another error or a wait that times out drops the rest.
void sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = ::write(fd, data.data() + done, data.size() - done);
        }
        if (n <= 0) {
            pollfd entry{fd, POLLOUT, 0};
            if (n < 0 && errno == EAGAIN && ::poll(&entry, 1, 1000) > 0) {
                continue;
            }
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}
} // namespace

GpibFakeController::GpibFakeController(IClock& clock, Transport transport) : m_clock(clock), m_transport(transport) {
    if (transport == Transport::PseudoTerminal) {
        // Non-blocking, so reads in a service pass return at once when no bytes are waiting.
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) {
            throw std::runtime_error("no pseudo-terminal for the fake GPIB controller");
        }
        m_devicePath = ::ptsname(master);
        // The controller's side stays raw, so escapes and line ends pass untouched.
        termios settings{};
        ::tcgetattr(master, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(master, TCSANOW, &settings);
        // The master side becomes the only client, and no listening socket is made, so the pass
        // reads it as it would a socket.
        m_clients.push_back(Client{master, {}, {}, false, false, {}});
        return;
    }
    // The zeroed address has port 0, so the kernel picks a free loopback port; getsockname reads
    // it back.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listenFd, 8) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback port for the fake GPIB controller");
    }
    m_port = ntohs(address.sin_port);
}

GpibFakeController::~GpibFakeController() {
    *m_alive = false;
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_thread.join();
    }
    for (auto& client : m_clients) {
        ::close(client.fd);
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
}

void GpibFakeController::attach(ManualClock& clock) { scheduleNext(clock); }

// Each callback reschedules itself, so one attach gives a pass every millisecond of clock time.
// The weak pointer ends the chain once the controller is gone.
void GpibFakeController::scheduleNext(ManualClock& clock) {
    std::weak_ptr<bool> alive = m_alive;
    clock.schedule(Milliseconds(1), [this, &clock, alive] {
        if (auto flag = alive.lock(); flag && *flag) {
            serviceOnce();
            scheduleNext(clock);
        }
    });
}

void GpibFakeController::startThread() {
    // Each loop checks the stop flag, runs a pass, then polls every descriptor for at most 2 ms,
    // so new input and a stop request are both noticed quickly.
    m_thread = std::thread([this] {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) {
                    return;
                }
            }
            serviceOnce();
            std::vector<pollfd> entries;
            if (m_listenFd >= 0) {
                entries.push_back({m_listenFd, POLLIN, 0});
            }
            {
                std::lock_guard lock(m_mutex);
                for (const auto& client : m_clients) {
                    entries.push_back({client.fd, POLLIN, 0});
                }
            }
            ::poll(entries.data(), entries.size(), 2);
        }
    });
}

void GpibFakeController::serviceOnce() {
    std::lock_guard lock(m_mutex);
    // A stuck controller neither accepts, reads nor answers, so connections see only timeouts.
    if (m_stuck) {
        return;
    }
    acceptClients();
    // All input is read before any reply is served, so a query and its ++read that arrive together
    // can be answered in the same pass.
    for (auto& client : m_clients) {
        readClient(client);
    }
    for (auto& client : m_clients) {
        serveRead(client);
    }
    // Clients closed while reading are removed only here, after both loops, so the references
    // those loops hold stay valid.
    std::erase_if(m_clients, [](const Client& client) {
        if (client.fd < 0) {
            return true;
        }
        return false;
    });
}

void GpibFakeController::acceptClients() {
    // Accepting repeats until the non-blocking accept reports that no connection is waiting.
    while (m_listenFd >= 0) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        ++m_accepted;
        m_clients.push_back(Client{fd, {}, {}, false, false, {}});
    }
}

void GpibFakeController::readClient(Client& client) {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(client.fd, chunk, sizeof chunk);
        // The master reads zero or EIO while nobody holds the device open; that is not a close, so
        // the client is kept.
        if (m_transport == Transport::PseudoTerminal && (n == 0 || (n < 0 && errno == EIO))) {
            return; // nobody holds the device open just now
        }
        // On a socket, zero means the peer closed, and any error other than the retry codes is
        // fatal. The descriptor is closed and marked -1 for removal.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ::close(client.fd);
            client.fd = -1;
            return;
        }
        if (n < 0) {
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = chunk[i];
            // The escape byte is dropped and the next byte is kept literally. Its escaped flag
            // stops it from starting a command or ending the line.
            if (client.escapeNext) {
                client.line.push_back(c);
                client.escaped.push_back(true);
                client.escapeNext = false;
            } else if (c == kEscape) {
                client.escapeNext = true;
            } else if (c == '\n' || c == '\r') {
                handleLine(client);
                client.line.clear();
                client.escaped.clear();
            } else {
                client.line.push_back(c);
                client.escaped.push_back(false);
            }
        }
    }
}

void GpibFakeController::handleLine(Client& client) {
    if (client.line.empty()) {
        return;
    }
    // Only a line whose first two bytes are unescaped '+' counts as a command.
    if (client.line.size() >= 2 && client.line[0] == '+' && client.line[1] == '+' && !client.escaped[0] &&
        !client.escaped[1]) {
        handleCommand(client, client.line);
        return;
    }
    // A data line goes to the addressed instrument as it stands; EOI marks its last byte.
    m_messages.push_back(Message{m_address, client.line, m_eoi});
    if (!m_responder) {
        return;
    }
    // Escaped bytes stay in the line, so a message ending in an escaped newline reaches the
    // responder with that newline.
    std::optional<std::string> reply = m_responder(m_address, client.line);
    if (!reply) {
        return;
    }
    // With a split size of 4 and a 10-byte reply, the first 4 bytes are ready after the reply
    // delay and the other 6 one gap later.
    auto readyAt = m_clock.now() + m_replyDelay;
    auto& output = m_output[m_address];
    if (m_splitBytes > 0 && reply->size() > m_splitBytes) {
        output.push_back(Chunk{reply->substr(0, m_splitBytes), readyAt});
        output.push_back(Chunk{reply->substr(m_splitBytes), readyAt + m_splitGap});
    } else {
        output.push_back(Chunk{*reply, readyAt});
    }
}

void GpibFakeController::handleCommand(Client& client, const std::string& command) {
    m_commands.push_back(command);
    // Matches "name " only at the start of the command and reads the number after it with
    // std::stoi.
    auto argument = [&](const char* name) -> std::optional<int> {
        std::string prefix = std::string(name) + " ";
        if (command.rfind(prefix, 0) != 0) {
            return std::nullopt;
        }
        return std::stoi(command.substr(prefix.size()));
    };
    if (auto value = argument("++addr")) {
        m_address = *value;
    } else if (auto eoi = argument("++eoi")) {
        m_eoi = *eoi != 0;
    } else if (auto tmo = argument("++read_tmo_ms")) {
        m_readTimeoutMs = *tmo;
    } else if (command == "++read eoi" || command == "++read") {
        // A read request opens a window one read timeout long, counted from now on the
        // controller's clock.
        client.reading = true;
        client.readExpires = m_clock.now() + Milliseconds(m_readTimeoutMs);
    } else if (command == "++clr") {
        // A device clear drops the replies still queued for the current address.
        m_output.erase(m_address);
    }
}

void GpibFakeController::serveRead(Client& client) {
    if (!client.reading || client.fd < 0) {
        return;
    }
    // Replies are taken from the queue of the address in force when the read is served.
    auto& output = m_output[m_address];
    const auto now = m_clock.now();
    // Ready chunks go out in order. Each sent chunk restarts the timeout window, and emptying the
    // queue ends the read.
    while (!output.empty() && output.front().readyAt <= now) {
        sendAll(client.fd, output.front().bytes);
        output.erase(output.begin());
        client.readExpires = now + Milliseconds(m_readTimeoutMs);
        if (output.empty()) {
            client.reading = false; // the last byte carried EOI
            return;
        }
    }
    // If nothing is ready before the window ends, the read lapses and the client gets no bytes.
    if (now >= client.readExpires) {
        client.reading = false;
    }
}

void GpibFakeController::setResponder(Responder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void GpibFakeController::setReplyDelay(Milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_replyDelay = delay;
}

void GpibFakeController::splitReplies(std::size_t bytes, Milliseconds gap) {
    std::lock_guard lock(m_mutex);
    m_splitBytes = bytes;
    m_splitGap = gap;
}

void GpibFakeController::setStuck(bool stuck) {
    std::lock_guard lock(m_mutex);
    m_stuck = stuck;
}

// A copy is returned under the lock, so a test can read it while a pass runs on another thread.
std::vector<GpibFakeController::Message> GpibFakeController::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> GpibFakeController::commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

int GpibFakeController::commandCount(const std::string& command) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_commands.begin(), m_commands.end(), command));
}

int GpibFakeController::clientsAccepted() const {
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

} // namespace tmwkvr::test
