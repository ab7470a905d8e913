/*
 * Accepts TFTP write requests on a UDP socket and hands a complete upload to the instrument as a
 * firmware image. run() waits on the server socket and handles each request to the end on its own
 * thread through transfer(), so transfers run one at a time and later requests wait in the socket.
 * transfer() opens a new socket connected to the client and answers read requests and unknown
 * opcodes with error packets. It applies the instrument's faults, negotiates blksize and tsize,
 * and then acknowledges blocks in order until a short block ends the file, which is loaded before
 * the last acknowledgement.
 */
#include "sim/TftpServer.h"

#include "platform/Text.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tmwkvr::sim {

namespace {

// TFTP opcodes, carried big-endian in the first two bytes of each packet.
constexpr std::uint16_t kRrq = 1;
constexpr std::uint16_t kWrq = 2;
constexpr std::uint16_t kData = 3;
constexpr std::uint16_t kAck = 4;
constexpr std::uint16_t kError = 5;
constexpr std::uint16_t kOack = 6;
// 64 MiB, or 67,108,864 bytes, is checked against an announced tsize and against the received
// data.
constexpr std::size_t kLargestImage = 64u * 1024 * 1024;
// Retransmission of the last acknowledgement: the peer's own timers are seconds, so are ours.
constexpr Milliseconds kRetransmit{1000};
// Each silent wait raises the count; the sixth one ends the transfer, so the client gets five
// resends about a second apart.
constexpr int kRetries = 5;

// Big-endian opcode, for example kAck (4) gives the bytes 0x00 0x04.
std::string packet(std::uint16_t opcode) {
    return std::string{static_cast<char>(opcode >> 8), static_cast<char>(opcode & 0xff)};
}

// For example block 513 is written as 0x02 0x01 after the opcode.
std::string ackPacket(std::uint16_t block) {
    std::string text = packet(kAck);
    text.push_back(static_cast<char>(block >> 8));
    text.push_back(static_cast<char>(block & 0xff));
    return text;
}

// Two-byte error code, then the message and its terminating zero.
std::string errorPacket(int code, const std::string& message) {
    std::string text = packet(kError);
    text.push_back(static_cast<char>((code >> 8) & 0xff));
    text.push_back(static_cast<char>(code & 0xff));
    text += message;
    text.push_back('\0');
    return text;
}

// Reads two bytes big-endian; callers pass only packets of at least 4 bytes.
std::uint16_t word(const char* at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(at[0]) << 8) | static_cast<unsigned char>(at[1]));
}

// The zero-terminated strings after the opcode: file name, mode, then option name/value pairs.
std::vector<std::string> requestStrings(const std::string& request) {
    std::vector<std::string> strings;
    // Index 2 skips the opcode; for a request holding a name, "octet", "blksize" and "1428", each
    // ended by a zero, this gives those four strings.
    std::size_t at = 2;
    while (at < request.size()) {
        std::size_t end = request.find('\0', at);
        if (end == std::string::npos) {
            break; // an unterminated string is not a string
        }
        strings.push_back(request.substr(at, end - at));
        at = end + 1;
    }
    return strings;
}

} // namespace

TftpServer::TftpServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port)
    : m_instrument(instrument), m_recorder(recorder), m_clock(clock), m_address(address), m_port(port) {}

TftpServer::~TftpServer() { stop(); }

void TftpServer::start() {
    m_socket = bindUdp(m_address, m_port);
    m_port = localPort(m_socket.get());
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void TftpServer::stop() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_socket.reset();
}

void TftpServer::run() {
    // Large enough for any UDP datagram.
    std::vector<char> buffer(65536);
    while (!m_stopping) {
        if (!waitReadable(m_clock, m_socket.get(), Milliseconds{20})) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        ssize_t count = ::recvfrom(m_socket.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                                   &peerLength);
        // Anything shorter than an opcode plus one byte and its terminator cannot be a request and
        // is dropped without reply.
        if (count < 4) {
            continue;
        }
        // While the instrument restarts a request gets no answer at all, so the client's own timer
        // runs out.
        if (!m_instrument.acceptsFirmwareImage()) {
            continue; // restarting: nobody answers
        }
        transfer(std::string(buffer.data(), static_cast<std::size_t>(count)), &peer, peerLength);
    }
}

void TftpServer::transfer(const std::string& request, const void* peerAddress, unsigned peerLength) {
    // The transfer's own socket, connected to the client: its port is our transfer identifier.
    UniqueFd socket;
    try {
        // Port 0 gives the transfer a fresh port; connecting it makes the kernel deliver only the
        // requesting client's datagrams on it.
        socket = bindUdp(m_address, 0);
    } catch (const std::exception&) {
        return;
    }
    if (::connect(socket.get(), static_cast<const sockaddr*>(peerAddress), peerLength) != 0) {
        return;
    }
    auto send = [&](const std::string& bytes) { ::send(socket.get(), bytes.data(), bytes.size(), 0); };

    std::uint16_t opcode = word(request.data());
    if (opcode == kRrq) {
        send(errorPacket(2, "Access violation: files cannot be read"));
        return;
    }
    if (opcode != kWrq) {
        send(errorPacket(4, "Illegal TFTP operation"));
        return;
    }
    auto strings = requestStrings(request);
    if (strings.size() < 2 || strings[0].empty()) {
        send(errorPacket(4, "Illegal TFTP operation"));
        return;
    }
    const std::string name = strings[0];
    // Recorded before the fault and mode checks, so rejected requests still appear in the record.
    m_recorder.add(RecordEntry::Kind::Command, Transport::Tftp, "WRQ " + name + " " + text::toLower(strings[1]));
    if (auto fault = m_instrument.tftpError()) {
        // The fault's count field serves as the error code sent to the client.
        send(errorPacket(static_cast<int>(fault->count), fault->text));
        m_recorder.add(RecordEntry::Kind::Event, Transport::Tftp, "error packet (fault): " + fault->text);
        return;
    }
    if (text::toLower(strings[1]) != "octet") {
        send(errorPacket(0, "Only octet mode is supported"));
        return;
    }
    std::size_t blockSize = 512;
    std::string oack;
    // Option names and values come in pairs from index 2; an unpaired last string, an unknown
    // option or a non-numeric value is left out of the OACK, so the client keeps its defaults for
    // it.
    for (std::size_t i = 2; i + 1 < strings.size(); i += 2) {
        std::string option = text::toLower(strings[i]);
        const std::string& value = strings[i + 1];
        // At most nine digits keeps stol and stoull from overflowing.
        bool number = !value.empty() && value.size() < 10 &&
                      std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
        if (option == "blksize" && number) {
            long requested = std::stol(value);
            if (requested < 8) {
                send(errorPacket(8, "Block size too small"));
                return;
            }
            // The OACK echoes the size actually used, so a request above kLargestBlock is lowered
            // to that limit.
            blockSize = static_cast<std::size_t>(std::min<long>(requested, kLargestBlock));
            oack += "blksize" + std::string(1, '\0') + std::to_string(blockSize) + std::string(1, '\0');
        } else if (option == "tsize" && number) {
            if (std::stoull(value) > kLargestImage) {
                send(errorPacket(3, "Disk full or allocation exceeded"));
                return;
            }
            oack += "tsize" + std::string(1, '\0') + value + std::string(1, '\0');
        }
    }
    // With no accepted options the answer is ACK 0, otherwise the OACK; either way `last` is what
    // a timeout resends.
    std::string last = oack.empty() ? ackPacket(0) : packet(kOack) + oack;
    send(last);

    const auto dropAfter = m_instrument.dropAfter(Transport::Tftp);
    std::string image;
    std::uint16_t expected = 1;
    int retries = 0;
    // Four header bytes plus the block, with 16 spare bytes, so an oversized block is seen as
    // longer than negotiated and not just cut to fit.
    std::vector<char> buffer(blockSize + 4 + 16);
    while (!m_stopping) {
        if (!waitReadable(m_clock, socket.get(), kRetransmit)) {
            if (++retries > kRetries) {
                m_recorder.add(RecordEntry::Kind::Event, Transport::Tftp, "transfer timed out");
                return;
            }
            send(last);
            continue;
        }
        ssize_t count = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (count < 4) {
            continue;
        }
        std::uint16_t type = word(buffer.data());
        if (type == kError) {
            m_recorder.add(RecordEntry::Kind::Event, Transport::Tftp, "client ended the transfer with an error");
            return;
        }
        if (type != kData) {
            send(errorPacket(4, "Illegal TFTP operation"));
            return;
        }
        std::uint16_t block = word(buffer.data() + 2);
        if (block != expected) {
            // The expected number is 16-bit and wraps, so block 65535 counts as the previous one
            // when 0 is expected; such a repeat is acknowledged again.
            if (static_cast<std::uint16_t>(block + 1) == expected) {
                send(last); // our acknowledgement was lost: say it again
            }
            continue;
        }
        std::size_t length = static_cast<std::size_t>(count) - 4;
        if (length > blockSize) {
            send(errorPacket(4, "Block larger than negotiated"));
            return;
        }
        if (image.size() + length > kLargestImage) {
            send(errorPacket(3, "Disk full or allocation exceeded"));
            return;
        }
        image.append(buffer.data() + 4, length);
        // A fault drop returns without acknowledging, and the client is left to time out.
        if (dropAfter && static_cast<long long>(image.size()) >= *dropAfter) {
            m_recorder.add(RecordEntry::Kind::Event, Transport::Tftp,
                           "transfer dropped after " + std::to_string(image.size()) + " bytes (fault)");
            return;
        }
        // The retry count restarts only when a new block is accepted.
        retries = 0;
        last = ackPacket(block);
        ++expected;
        // A block shorter than the block size ends the file; with blksize 512 a 1024-byte image is
        // sent as two full blocks and an empty third.
        if (length < blockSize) {
            // Taken (and recorded) before the final acknowledgement, which is what the client waits for.
            m_instrument.loadFirmwareImage(Transport::Tftp, name, image);
            send(last);
            return;
        }
        send(last);
    }
}

} // namespace tmwkvr::sim
