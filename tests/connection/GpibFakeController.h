#pragma once

#include "platform/Clock.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tmwkvr::test {

class ManualClock;

// A GPIB controller that speaks the "++" command set on a loopback TCP port, with instruments
// behind it that answer through a responder. It keeps the controller's own rules: data lines are
// unescaped and sent with EOI on their last byte, a read request is forgotten after read_tmo_ms
// without a byte, and an instrument's reply can arrive late or in pieces.
class GpibFakeController {
public:
    // One message as it reached an instrument.
    struct Message {
        int address = 0;
        std::string bytes;
        bool eoi = false;
    };
    // What the instrument at `address` answers to `message` (nothing: it stays silent).
    using Responder = std::function<std::optional<std::string>(int address, const std::string& message)>;

    enum class Transport { Tcp, PseudoTerminal };

    explicit GpibFakeController(IClock& clock, Transport transport = Transport::Tcp);
    ~GpibFakeController();
    GpibFakeController(const GpibFakeController&) = delete;
    GpibFakeController& operator=(const GpibFakeController&) = delete;

    int port() const { return m_port; }
    // The pseudo-terminal a serial controller is reached through (PseudoTerminal only).
    const std::string& devicePath() const { return m_devicePath; }

    // Serves on every step of a manual clock, so that the session under test and the controller
    // share one thread and one virtual time.
    void attach(ManualClock& clock);
    // Serves on its own thread in real time (for callers that block inside a library).
    void startThread();
    void serviceOnce();

    void setResponder(Responder responder);
    // The instrument takes this long to have its reply ready.
    void setReplyDelay(Milliseconds delay);
    // Replies are handed out in two pieces: the first `bytes` bytes, then the rest after `gap`.
    void splitReplies(std::size_t bytes, Milliseconds gap);
    // A stuck controller takes no data and answers nothing.
    void setStuck(bool stuck);

    std::vector<Message> messages() const;
    std::vector<std::string> commands() const;
    int commandCount(const std::string& command) const;
    int clientsAccepted() const;

private:
    struct Chunk {
        std::string bytes;
        IClock::TimePoint readyAt;
    };
    struct Client {
        int fd = -1;
        std::string line;
        std::vector<bool> escaped;
        bool escapeNext = false;
        // A read request in progress: ends when the reply's last chunk is sent or after read_tmo_ms.
        bool reading = false;
        IClock::TimePoint readExpires;
    };

    void acceptClients();
    void readClient(Client& client);
    void handleLine(Client& client);
    void handleCommand(Client& client, const std::string& command);
    void serveRead(Client& client);
    void scheduleNext(ManualClock& clock);

    IClock& m_clock;
    Transport m_transport;
    int m_listenFd = -1;
    int m_port = 0;
    std::string m_devicePath;
    mutable std::recursive_mutex m_mutex;
    std::vector<Client> m_clients;
    Responder m_responder;
    Milliseconds m_replyDelay{0};
    std::size_t m_splitBytes = 0;
    Milliseconds m_splitGap{0};
    bool m_stuck = false;

    int m_address = 0;
    bool m_eoi = true;
    int m_readTimeoutMs = 3000;
    std::map<int, std::vector<Chunk>> m_output;
    std::vector<Message> m_messages;
    std::vector<std::string> m_commands;
    int m_accepted = 0;

    std::thread m_thread;
    bool m_stop = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tmwkvr::test
