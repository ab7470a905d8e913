/*
 * Serves the simulator's control port: TcpFront accepts connections and hands each one to serve,
 * which splits the input into lines and answers each with the single reply line from execute.
 * execute normalizes the line, then drives the shared Instrument or reads the Recorder.
 */
#include "sim/ControlServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tmwkvr::sim {

// The accept predicate always returns true, so the control port takes connections whatever the
// instrument's state.
ControlServer::ControlServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address,
                             int port)
    : m_instrument(instrument), m_recorder(recorder), m_clock(clock),
      m_front(
          clock, address, port, [] { return true; },
          [this](UniqueFd connection, const std::atomic<bool>& stopping) { serve(std::move(connection), stopping); }) {}

// Matching ignores case and surrounding blanks: carriage returns are dropped, the text is
// upper-cased and trimmed, so " power-cycle bootrom\r" becomes "POWER-CYCLE BOOTROM" and passes
// true to powerCycle.
std::string ControlServer::execute(const std::string& line) {
    std::string command;
    for (char c : line) {
        if (c != '\r') {
            command.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    command.erase(0, command.find_first_not_of(" \t"));
    while (!command.empty() && (command.back() == ' ' || command.back() == '\t')) {
        command.pop_back();
    }
    if (command == "POWER-CYCLE" || command == "POWER-CYCLE BOOTROM") {
        m_instrument.powerCycle(command != "POWER-CYCLE");
        return "OK";
    }
    if (command == "STATE?") {
        // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
        return m_instrument.stateJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (command == "RECORD?") {
        nlohmann::json document{{"entries", Recorder::toJson(m_recorder.entries())},
                                {"state", m_instrument.stateJson()}};
        return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The reply echoes the line as received, not its normalized form.
    return "ERROR unknown command: " + line;
}

void ControlServer::serve(UniqueFd connection, const std::atomic<bool>& stopping) {
    std::string input;
    char buffer[1024];
    while (!stopping) {
        // Lines already buffered are answered before anything more is read, so several commands in
        // one packet each get their reply in order.
        std::size_t end = input.find('\n');
        if (end != std::string::npos) {
            std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            if (!writeAll(connection.get(), execute(line) + "\n")) {
                return;
            }
            continue;
        }
        // A partial line longer than 4096 bytes ends the connection.
        if (input.size() > 4096) {
            return;
        }
        // The short wait lets the loop notice stopping promptly.
        if (!waitReadable(m_clock, connection.get(), Milliseconds{20})) {
            continue;
        }
        ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        input.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace tmwkvr::sim
