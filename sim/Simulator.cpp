/*
 * Builds the whole simulator from its options and runs it. The constructor creates the clock,
 * recorder and instrument. start() opens each front whose option asks for it, notes the port or
 * path it actually got, then starts a ticker thread that calls the instrument's tick() every 5 ms.
 * stop() ends the ticker before the fronts. recordJson() joins the recorder's entries to the
 * instrument's current state.
 */
#include "sim/Simulator.h"

#include "sim/ControlServer.h"
#include "sim/FtpServer.h"
#include "sim/GpibController.h"
#include "sim/LanServer.h"
#include "sim/SerialLine.h"
#include "sim/TftpServer.h"

namespace tmwkvr::sim {

nlohmann::ordered_json Endpoints::toJson() const {
    // A front that was never opened keeps its -1 port and appears as null.
    auto port = [](int value) { return value < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value); };
    // "serial" starts as null and becomes the path only when a pseudo-terminal was opened;
    // "gpibSerial" is added only in that case.
    nlohmann::ordered_json json{{"lan", port(lan)},   {"tftp", port(tftp)},       {"ftp", port(ftp)},
                                {"gpib", port(gpib)}, {"control", port(control)}, {"serial", nullptr}};
    if (!serial.empty()) {
        json["serial"] = serial;
    }
    if (!gpibSerial.empty()) {
        json["gpibSerial"] = gpibSerial;
    }
    return json;
}

// Members initialise in declaration order, so m_options is complete before the clock and
// instrument read it, and m_recorder exists before the instrument takes a reference to it.
Simulator::Simulator(Options options)
    : m_options(withDefaults(std::move(options))),
      m_clock(
          std::make_unique<RealClock>(m_options.timeScale > 0.0 ? m_options.timeScale : timeScaleFromEnvironment())),
      m_instrument(std::make_unique<Instrument>(m_options, *m_clock, m_recorder)) {
    // The firmware's sockets go away the moment it stops, not when a front next looks.
    m_instrument->addLeftRunningObserver([this] {
        // The fronts exist only after start(), so before that the observer does nothing.
        if (m_lan) {
            m_lan->suspend();
        }
        if (m_ftp) {
            m_ftp->suspend();
        }
    });
}

Simulator::~Simulator() { stop(); }

void Simulator::start() {
    // A second start() on a running simulator does nothing.
    if (m_started) {
        return;
    }
    m_started = true;
    m_stopping = false;
    // If a front fails to bind, stop() shuts down the fronts already started and clears m_started,
    // then the exception goes on to the caller.
    try {
        if (m_options.lanPort >= 0) {
            m_lan = std::make_unique<LanServer>(*m_instrument, m_recorder, *m_clock, m_options.bindAddress,
                                                m_options.lanPort);
            m_lan->start();
            m_endpoints.lan = m_lan->port();
        }
        if (m_options.tftpPort >= 0) {
            m_tftp = std::make_unique<TftpServer>(*m_instrument, m_recorder, *m_clock, m_options.bindAddress,
                                                  m_options.tftpPort);
            m_tftp->start();
            m_endpoints.tftp = m_tftp->port();
        }
        if (m_options.ftpPort >= 0) {
            m_ftp = std::make_unique<FtpServer>(*m_instrument, m_recorder, *m_clock, m_options.bindAddress,
                                                m_options.ftpPort);
            m_ftp->start();
            m_endpoints.ftp = m_ftp->port();
        }
        // The GPIB controller opens for either a TCP port or a pseudo-terminal, so gpibPort may
        // still be negative here.
        if (m_options.gpibPort >= 0 || m_options.gpibSerial) {
            m_gpib = std::make_unique<GpibController>(*m_instrument, m_recorder, *m_clock, m_options.bindAddress,
                                                      m_options.gpibPort, m_options.gpibAddress, m_options.gpibSerial);
            m_gpib->start();
            m_endpoints.gpib = m_gpib->port();
            m_endpoints.gpibSerial = m_gpib->terminalPath();
        }
        if (m_options.controlPort >= 0) {
            m_control = std::make_unique<ControlServer>(*m_instrument, m_recorder, *m_clock, m_options.bindAddress,
                                                        m_options.controlPort);
            m_control->start();
            m_endpoints.control = m_control->port();
        }
        if (m_options.serial) {
            m_serial = std::make_unique<SerialLine>(*m_instrument, m_recorder, *m_clock);
            m_serial->start();
            m_endpoints.serial = m_serial->path();
        }
    } catch (...) {
        stop();
        throw;
    }
    // The ticker starts only after every requested front has opened.
    m_ticker = std::thread([this] {
        while (!m_stopping) {
            m_instrument->tick();
            m_clock->sleepFor(Milliseconds{5});
        }
    });
}

void Simulator::stop() {
    // The flag is set first so that the ticker leaves its loop within one 5 ms sleep; it is joined
    // before any front stops.
    m_stopping = true;
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
    if (m_lan) {
        m_lan->stop();
    }
    if (m_tftp) {
        m_tftp->stop();
    }
    if (m_ftp) {
        m_ftp->stop();
    }
    if (m_serial) {
        m_serial->stop();
    }
    if (m_gpib) {
        m_gpib->stop();
    }
    if (m_control) {
        m_control->stop();
    }
    m_started = false;
}

nlohmann::json Simulator::recordJson() const {
    return {{"entries", Recorder::toJson(m_recorder.entries())}, {"state", m_instrument->stateJson()}};
}

} // namespace tmwkvr::sim
