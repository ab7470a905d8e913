/*
 * Simulates the instrument's file server with one control connection per client: TcpFront accepts
 * only while fileServerUp holds, and serve runs the command loop. Each line is logged to the
 * Recorder, with passwords masked, and dispatched by verb; login state, current directory and a
 * pending passive listener belong to the connection. Uploads arrive on a passive data socket and
 * go to Instrument::storeFile, and the instrument's dropAfter fault can cut them short. A change
 * in the instrument's generation ends the session.
 */
#include "sim/FtpServer.h"

#include "platform/Text.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tmwkvr::sim {

namespace {
const std::string kUser = "unlock";
const std::string kPassword = "vapid";
// Used both for the client to connect to the passive port and as the longest gap allowed between
// data packets.
constexpr Milliseconds kDataConnectTimeout{10000};
// Five minutes without any received bytes closes the control connection with 421.
constexpr Milliseconds kIdleTimeout{300000};
constexpr std::size_t kLongestLine = 4096;

} // namespace

// The accept predicate asks fileServerUp at each new connection, so clients are refused while it
// is false.
FtpServer::FtpServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port)
    : m_instrument(instrument), m_recorder(recorder), m_clock(clock), m_address(address),
      m_front(
          clock, address, port, [&instrument] { return instrument.fileServerUp(); },
          [this](UniqueFd connection, const std::atomic<bool>& stopping) { serve(std::move(connection), stopping); }) {}

void FtpServer::serve(UniqueFd connection, const std::atomic<bool>& stopping) {
    const int fd = connection.get();
    auto say = [fd](const std::string& line) { return writeAll(fd, line + "\r\n"); };
    if (!say("220 Signal generator file server ready")) {
        return;
    }
    std::string user;
    bool loggedIn = false;
    std::string directory = "/";
    UniqueFd passive;
    std::string input;
    auto idleSince = m_clock.now();
    // Captured when the connection opens; once the instrument's generation moves on, the loop ends
    // and the connection closes without a reply.
    const unsigned generation = m_instrument.generation();

    while (!stopping && m_instrument.generation() == generation) {
        std::size_t end = input.find('\n');
        if (end == std::string::npos) {
            // A partial line longer than the limit gets 500 and the connection is dropped.
            if (input.size() > kLongestLine) {
                say("500 Line too long");
                return;
            }
            if (m_clock.now() - idleSince > kIdleTimeout) {
                say("421 Timeout");
                return;
            }
            if (!waitReadable(m_clock, fd, Milliseconds{20})) {
                continue;
            }
            char buffer[1024];
            ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return;
            }
            input.append(buffer, static_cast<std::size_t>(count));
            // The idle clock restarts on any received bytes, even an incomplete line.
            idleSince = m_clock.now();
            continue;
        }
        std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Only the verb is upper-cased; the argument keeps its case, so the user name and password
        // are compared exactly.
        std::string verb = text::toUpper(line.substr(0, line.find(' ')));
        std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        // PASS lines are recorded with the password masked.
        m_recorder.add(RecordEntry::Kind::Command, Transport::Ftp, verb == "PASS" ? "PASS ****" : line);

        if (verb == "USER") {
            user = argument;
            // A new USER revokes any earlier login until PASS succeeds again.
            loggedIn = false;
            say("331 Password required for " + argument);
        } else if (verb == "PASS") {
            // The login fails while the instrument is set to refuse it, even with the right
            // credentials.
            if (!m_instrument.ftpLoginRefused() && user == kUser && argument == kPassword) {
                loggedIn = true;
                say("230 User logged in");
            } else {
                say("530 Login incorrect");
            }
        } else if (verb == "QUIT") {
            say("221 Goodbye");
            return;
        } else if (verb == "NOOP") {
            say("200 OK");
        } else if (verb == "FEAT") {
            say("211-Features:\r\n PASV\r\n EPSV\r\n211 End");
        } else if (!loggedIn) {
            // The verbs above work before login; every verb below needs it.
            say("530 Not logged in");
        } else if (verb == "SYST") {
            say("215 UNIX Type: L8");
        } else if (verb == "PWD" || verb == "XPWD") {
            say("257 \"" + directory + "\" is the current directory");
        } else if (verb == "CWD" || verb == "CDUP") {
            std::string target = verb == "CDUP" ? ".." : argument;
            if (target.empty()) {
                say("501 No directory given");
                continue;
            }
            while (target.size() > 1 && target.back() == '/') {
                target.pop_back();
            }
            // ".." always goes to the root, an absolute target stands as given, and others join
            // the current directory: from "/SYS", "user" gives "/SYS/user", which is rejected,
            // while from "/" it gives "/user", accepted as "/USER".
            std::string path = target == ".."          ? "/"
                               : target.front() == '/' ? target
                                                       : (directory == "/" ? "/" : directory + "/") + target;
            std::string known = text::toUpper(path);
            // Only these three directories exist; the directory is kept in its upper-case form.
            if (known == "/" || known == "/SYS" || known == "/USER") {
                directory = known;
                say("250 Directory changed to " + directory);
            } else {
                say("550 No such directory");
            }
        } else if (verb == "TYPE") {
            std::string type = text::toUpper(argument);
            say(type == "I" || type == "A" || type == "L 8" ? "200 Type set to " + type : "504 Type not supported");
        } else if (verb == "MODE" || verb == "STRU") {
            say(text::toUpper(argument) == "S" || text::toUpper(argument) == "F" ? "200 OK" : "504 Not supported");
        } else if (verb == "PASV" || verb == "EPSV") {
            try {
                // Port 0 lets the system choose a free port; an earlier listener not yet used is
                // replaced.
                passive = listenTcp(m_address, 0);
            } catch (const std::exception&) {
                say("425 Cannot open data connection");
                continue;
            }
            int dataPort = localPort(passive.get());
            if (verb == "EPSV") {
                say("229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)");
            } else {
                // A wildcard bind address is reported as loopback. The port is split into high and
                // low bytes: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
                std::string host = m_address == "0.0.0.0" ? "127.0.0.1" : m_address;
                std::replace(host.begin(), host.end(), '.', ',');
                say("227 Entering Passive Mode (" + host + "," + std::to_string(dataPort / 256) + "," +
                    std::to_string(dataPort % 256) + ")");
            }
        } else if (verb == "PORT" || verb == "EPRT") {
            say("502 Only passive mode is supported");
        } else if (verb == "STOR") {
            // Any path before the last slash or backslash is dropped, so "/SYS/fw.bin" stores
            // "fw.bin" in the current directory.
            std::string name = argument.substr(
                argument.find_last_of("/\\") == std::string::npos ? 0 : argument.find_last_of("/\\") + 1);
            if (name.empty()) {
                say("501 No file name");
                continue;
            }
            if (!passive.valid()) {
                say("425 Use PASV first");
                continue;
            }
            say("150 Opening BINARY mode data connection for " + name);
            if (!waitReadable(m_clock, passive.get(), kDataConnectTimeout)) {
                say("425 Data connection not opened");
                passive.reset();
                continue;
            }
            UniqueFd data(::accept4(passive.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // The listener serves one transfer: it is closed once a connection is accepted or the
            // wait fails, so each STOR needs a fresh PASV.
            passive.reset();
            if (!data.valid()) {
                say("425 Data connection failed");
                continue;
            }
            const auto dropAfter = m_instrument.dropAfter(Transport::Ftp);
            std::string content;
            bool dropped = false;
            bool broken = false;
            char buffer[65536];
            while (!stopping) {
                if (!waitReadable(m_clock, data.get(), kDataConnectTimeout)) {
                    broken = true;
                    break;
                }
                ssize_t count = ::recv(data.get(), buffer, sizeof buffer, 0);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                if (count < 0) {
                    broken = true;
                    break;
                }
                if (count == 0) {
                    break;
                }
                content.append(buffer, static_cast<std::size_t>(count));
                // Fault injection: once the received total reaches the threshold, the data is
                // discarded, the event recorded and the control connection closed as well.
                if (dropAfter && static_cast<long long>(content.size()) >= *dropAfter) {
                    dropped = true;
                    break;
                }
            }
            data.reset();
            if (dropped) {
                m_recorder.add(RecordEntry::Kind::Event, Transport::Ftp,
                               "data connection dropped after " + std::to_string(content.size()) + " bytes (fault)");
                say("426 Connection closed; transfer aborted");
                return;
            }
            // A stalled or failed data connection, or shutdown, aborts this transfer but keeps the
            // control session.
            if (broken || stopping) {
                say("426 Connection closed; transfer aborted");
                continue;
            }
            // The file lands in the current directory: "/SYS" and "fw.bin" give "/SYS/fw.bin", and
            // at the root it is "/fw.bin".
            std::string path = (directory == "/" ? "" : directory) + "/" + name;
            // A false result from storeFile is reported as exceeded storage.
            if (m_instrument.storeFile(Transport::Ftp, path, content)) {
                say("226 Transfer complete");
            } else {
                say("552 Requested file action aborted: exceeded storage allocation");
            }
        } else if (verb == "SIZE" || verb == "MDTM" || verb == "RETR" || verb == "DELE") {
            say("550 Not available");
        } else {
            say("502 Command not implemented");
        }
    }
}

} // namespace tmwkvr::sim
