#include "sim/LanServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tmwkvr::sim {

LanServer::LanServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port)
    : m_instrument(instrument), m_recorder(recorder), m_clock(clock),
      m_front(clock, address, port, [&instrument] { return instrument.scpiReachable(); },
              [this](UniqueFd connection, const std::atomic<bool>& stopping) { serve(std::move(connection), stopping); }) {}

void LanServer::serve(UniqueFd connection, const std::atomic<bool>& stopping) {
    Instrument::Port port(Transport::Lan);
    port.generation = m_instrument.generation();
    const auto dropAfter = m_instrument.dropAfter(Transport::Lan);
    long long received = 0;
    char buffer[65536];
    bool open = true;
    auto reply = [&](const std::string& text) {
        if (open && !writeAll(connection.get(), text)) {
            open = false;
        }
    };
    while (!stopping && open) {
        if (m_instrument.generation() != port.generation || !m_instrument.scpiReachable()) {
            break; // the instrument restarted: its sockets are gone
        }
        if (!waitReadable(m_clock, connection.get(), Milliseconds{20})) {
            continue;
        }
        ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        std::size_t take = static_cast<std::size_t>(count);
        bool drop = false;
        if (dropAfter && received + count >= *dropAfter) {
            take = static_cast<std::size_t>(*dropAfter - received);
            drop = true;
        }
        received += static_cast<long long>(take);
        m_instrument.waitWhileBusy();
        m_instrument.receive(port, buffer, take, false, reply);
        if (drop) {
            m_recorder.add(RecordEntry::Kind::Event, Transport::Lan,
                           "connection dropped after " + std::to_string(received) + " bytes (fault)");
            ::shutdown(connection.get(), SHUT_RDWR);
            break;
        }
    }
}

} // namespace tmwkvr::sim
