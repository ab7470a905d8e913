/*
 * Serves each accepted SCPI connection on its own thread while keeping their input in acceptance
 * order. The accept observer gives every accepted descriptor a sequence number in a shared list.
 * serve looks that entry up, reads a chunk, and waits in waitForEarlierInput until no earlier
 * entry has unread bytes or is executing. It then hands the bytes to the instrument with a reply
 * callback that writes to the same connection. A paced reply the instrument leaves on the port is
 * sent afterwards by sendPaced. m_arrivalsMutex guards the list and the counter; each entry's
 * executing flag is atomic.
 */
#include "sim/LanServer.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tmwkvr::sim {

LanServer::LanServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port)
    : m_instrument(instrument), m_recorder(recorder), m_clock(clock),
      m_front(
          clock, address, port, [&instrument] { return instrument.scpiReachable(); },
          [this](UniqueFd connection, const std::atomic<bool>& stopping) { serve(std::move(connection), stopping); }) {
    // Input is executed in the order the connections came, which is the order of acceptance,
    // not the order in which their threads happen to start.
    m_front.setAcceptObserver([this](int fd) {
        auto arrival = std::make_shared<Arrival>();
        arrival->fd = fd;
        std::lock_guard lock(m_arrivalsMutex);
        // The number is taken under the lock so no two acceptances share one; serve later finds
        // this entry by its descriptor.
        arrival->order = m_nextOrder++;
        m_arrivals.push_back(arrival);
    });
}

void LanServer::waitForEarlierInput(const Arrival& self, const std::atomic<bool>& stopping) {
    // Polls every millisecond of the clock and returns once every entry with a smaller order is
    // idle; entries with an equal or larger order, self included, never hold it back, and a closed
    // earlier connection stops blocking once serve's guard removes it.
    while (!stopping) {
        bool earlierPending = false;
        {
            std::lock_guard lock(m_arrivalsMutex);
            for (const auto& other : m_arrivals) {
                if (other->order >= self.order) {
                    continue;
                }
                // Unread bytes first, then the flag: a connection that has taken its last bytes
                // set the flag before it read them.
                int unread = 0;
                // If ioctl fails, only the executing flag decides for that entry.
                if (::ioctl(other->fd, FIONREAD, &unread) == 0 && unread > 0) {
                    earlierPending = true;
                } else if (other->executing) {
                    earlierPending = true;
                }
            }
        }
        if (!earlierPending) {
            return;
        }
        m_clock.sleepFor(Milliseconds{1});
    }
}

void LanServer::serve(UniqueFd connection, const std::atomic<bool>& stopping) {
    std::shared_ptr<Arrival> arrival;
    {
        // Normally the accept observer has registered this descriptor already; otherwise the
        // connection registers itself here with the next number.
        std::lock_guard lock(m_arrivalsMutex);
        for (const auto& known : m_arrivals) {
            if (known->fd == connection.get()) {
                arrival = known;
            }
        }
        if (!arrival) {
            arrival = std::make_shared<Arrival>();
            arrival->fd = connection.get();
            arrival->order = m_nextOrder++;
            m_arrivals.push_back(arrival);
        }
    }
    // Removes the entry on every way out of serve, breaks and exceptions included, so later
    // connections are never kept waiting on a closed one.
    struct Leave {
        LanServer& server;
        const std::shared_ptr<Arrival>& arrival;
        ~Leave() {
            std::lock_guard lock(server.m_arrivalsMutex);
            server.m_arrivals.remove(arrival);
        }
    } leave{*this, arrival};
    Instrument::Port port(Transport::Lan);
    // The generation is fixed at the start; a later mismatch in the loop means the instrument
    // restarted.
    port.generation = m_instrument.generation();
    const auto dropAfter = m_instrument.dropAfter(Transport::Lan);
    long long received = 0;
    char buffer[65536];
    bool open = true;
    // After the first failed write, later replies are discarded and the loop ends at its next
    // check.
    auto reply = [&](const std::string& text) {
        if (open && !writeAll(connection.get(), text)) {
            open = false;
        }
    };
    while (!stopping && open) {
        if (m_instrument.generation() != port.generation || !m_instrument.scpiReachable()) {
            break; // the instrument restarted: its sockets are gone
        }
        // Waking at least every 20 ms keeps the stop and restart checks running while the host is
        // silent.
        if (!waitReadable(m_clock, connection.get(), Milliseconds{20})) {
            continue;
        }
        // The flag is set before recv takes the bytes, so another connection never sees neither
        // unread bytes nor the flag during the hand-over.
        arrival->executing = true;
        ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            arrival->executing = false;
            continue;
        }
        // Zero means the peer closed; any other error also ends the connection.
        if (count <= 0) {
            break;
        }
        waitForEarlierInput(*arrival, stopping);
        std::size_t take = static_cast<std::size_t>(count);
        bool drop = false;
        // Example: a limit of 100, 90 bytes already received and a 30-byte chunk give take = 10,
        // so exactly 100 bytes reach the instrument before the drop.
        if (dropAfter && received + count >= *dropAfter) {
            take = static_cast<std::size_t>(*dropAfter - received);
            drop = true;
        }
        received += static_cast<long long>(take);
        m_instrument.waitWhileBusy();
        m_instrument.receive(port, buffer, take, false, reply);
        // Cleared before any paced send, so later connections may execute while a slow reply
        // trickles out.
        arrival->executing = false;
        if (port.paced) {
            open = open && sendPaced(connection.get(), *port.paced, port.generation, stopping);
            // Reset so that the same paced reply is not sent again after the next chunk.
            port.paced.reset();
        }
        if (drop) {
            m_recorder.add(RecordEntry::Kind::Event, Transport::Lan,
                           "connection dropped after " + std::to_string(received) + " bytes (fault)");
            ::shutdown(connection.get(), SHUT_RDWR);
            break;
        }
    }
}

bool LanServer::sendPaced(int fd, const Instrument::Port::PacedReply& paced, unsigned generation,
                          const std::atomic<bool>& stopping) {
    // A stop or an instrument restart during a paced send ends it with false.
    auto running = [&] { return !stopping && m_instrument.generation() == generation; };
    // A pace of zero or less sends the whole text in one write.
    if (paced.pace.count() <= 0) {
        if (!writeAll(fd, paced.text)) {
            return false;
        }
    } else {
        for (char byte : paced.text) {
            if (!running() || !writeAll(fd, std::string(1, byte))) {
                return false;
            }
            // Waits in short steps so that a stop or a restart ends the trickle at once.
            const auto next = m_clock.now() + paced.pace;
            while (m_clock.now() < next) {
                if (!running()) {
                    return false;
                }
                m_clock.sleepFor(std::min<Milliseconds>(
                    Milliseconds{20}, std::chrono::duration_cast<Milliseconds>(next - m_clock.now())));
            }
        }
    }
    const std::string zeros(64 * 1024, '\0');
    // The filler goes out in pieces of at most 64 KiB, e.g. 150000 bytes as 65536, 65536 and
    // 18928.
    for (std::uint64_t left = paced.filler; left > 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (!running() || !writeAll(fd, zeros.data(), piece)) {
            return false; // the host stopped reading or went away
        }
        left -= piece;
    }
    return true;
}

} // namespace tmwkvr::sim
