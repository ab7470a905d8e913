#pragma once

#include "instrument/Instrument.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tmwkvr {

// The log file of one session: every line of the trace (wire traffic, messages, results) with a UTC
// time stamp, written as it happens so that a session that ends badly can be diagnosed afterwards.
// A log in the log folder is opened under a provisional name and named after the instrument's
// serial number once that is known ("unknown" when it never is); the folder keeps the newest
// kKeptLogs. The file is the owner's alone.
class SessionLog {
public:
    static constexpr std::size_t kKeptLogs = 50;

    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // $XDG_STATE_HOME/tmwkvr-upgrade/logs, or ~/.local/state/tmwkvr-upgrade/logs when it is unset.
    static std::filesystem::path defaultDirectory();
    // A new log in `directory` (made when missing, owner-only); the oldest logs there are removed
    // so that `keep` remain with the new one. Null with `error` when it cannot be made.
    static std::unique_ptr<SessionLog> openInDirectory(const std::filesystem::path& directory, std::string& error,
                                                       std::size_t keep = kKeptLogs);
    // The log in the file the operator chose (created or truncated; never renamed).
    static std::unique_ptr<SessionLog> openFile(const std::filesystem::path& file, std::string& error);

    // One line, time-stamped; text that is not valid UTF-8 or holds control characters is made safe.
    void write(std::string_view line);
    // Names the log after the serial number of an identification reply ("maker, model, serial,
    // revision"); does nothing when the reply has no serial number or the log is already named.
    void nameAfterIdentification(const std::string& identification);
    // Gives a log that never learnt a serial number its final name ("unknown").
    void finish();

    std::filesystem::path path() const;
    // The serial number of an identification reply, as a file name may carry it; empty when none.
    static std::string serialOf(const std::string& identification);

private:
    SessionLog(int fd, std::filesystem::path path, std::string stamp, bool renamable);
    void rename(const std::string& serial);

    mutable std::mutex m_mutex;
    int m_fd;
    std::filesystem::path m_path;
    std::string m_stamp;
    bool m_renamable;
};

// Sends the program's trace (spdlog's default logger) to the session log, and to standard error
// when `traceToStandardError`; the previous logger comes back when it ends.
class SessionTrace {
public:
    SessionTrace(SessionLog* log, bool traceToStandardError);
    ~SessionTrace();
    SessionTrace(const SessionTrace&) = delete;
    SessionTrace& operator=(const SessionTrace&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The program's trace at the trace level, to standard error and the session log when there are
// such; the sink of a traced connection.
void traceLine(const std::string& line);

// The program's transports, each wrapped in the trace when the trace goes anywhere.
ConnectionFactory tracedConnectionFactory();

} // namespace tmwkvr
