/*
 * Keeps one log file per session and routes the spdlog trace into it. openInDirectory prunes old
 * logs and then creates the file exclusively under a provisional "-pending<pid>" name.
 * nameAfterIdentification or finish later links that file once to a final name built from the same
 * stamp and the identification's serial field, or "unknown". Each write stamps the line in UTC,
 * indents continuation lines and loops over partial writes under the mutex. SessionTrace installs
 * a default logger whose sinks are the log and, when asked, standard error, and restores the
 * previous logger when it ends.
 */
#include "app/SessionLog.h"

#include "connection/TracingConnection.h"
#include "platform/DisplayText.h"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tmwkvr {

namespace fs = std::filesystem;

namespace {

// UTC time with milliseconds: "20261213T043000.123Z" for file names, ISO 8601 for lines.
std::string utcStamp(bool forFileName) {
    const auto now = std::chrono::system_clock::now();
    // Milliseconds come from the same time point as the seconds, so the two agree: 5123 ms past
    // the epoch gives second 5 and ".123Z".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // Holds the longer line format, 19 characters, plus its terminator.
    char text[32];
    std::strftime(text, sizeof text, forFileName ? "%Y%m%dT%H%M%S" : "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:03}Z", text, ms);
}

bool isSessionLogName(const std::string& name) {
    // Matches final names such as "20261213T043000.123Z-SN12_34.log" and also provisional ones,
    // because "pending1234" fits ".+"; pruning counts both kinds.
    static const std::regex pattern(R"(\d{8}T\d{6}\.\d{3}Z-.+\.log)");
    return std::regex_match(name, pattern);
}

// Makes the folders of `directory` that are missing, owner-only.
bool makeDirectories(const fs::path& directory, std::string& error) {
    // Builds the path one component at a time. Folders that already exist (EEXIST) are passed over
    // and keep their own permissions; only new ones get 0700.
    fs::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = fmt::format("cannot make the folder {}: {}", partial.string(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

void removeOldest(const fs::path& directory, std::size_t keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && isSessionLogName(name)) {
            names.push_back(name);
        }
    }
    // Names start with the UTC stamp, so sorting them as strings puts them oldest first.
    std::sort(names.begin(), names.end());
    // Room for the new log: `keep` with it.
    const std::size_t allowed = keep > 0 ? keep - 1 : 0;
    for (std::size_t i = 0; i + allowed < names.size(); ++i) {
        fs::remove(directory / names[i], ec);
    }
}

int createExclusive(const fs::path& path) {
    // O_EXCL makes creation fail with EEXIST when the name exists, and openInDirectory then tries
    // the next suffix.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600);
}

} // namespace

SessionLog::SessionLog(int fd, fs::path path, std::string stamp, bool renamable)
    : m_fd(fd), m_path(std::move(path)), m_stamp(std::move(stamp)), m_renamable(renamable) {}

SessionLog::~SessionLog() {
    finish();
    ::close(m_fd);
}

fs::path SessionLog::defaultDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    fs::path base;
    // As the XDG folders go, a relative XDG_STATE_HOME is invalid and is ignored.
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        // With no usable XDG_STATE_HOME, the base is $HOME/.local/state, or /tmp/.local/state when
        // HOME is unset or empty.
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".local" / "state";
    }
    return base / "tmwkvr-upgrade" / "logs";
}

std::unique_ptr<SessionLog> SessionLog::openInDirectory(const fs::path& directory, std::string& error,
                                                        std::size_t keep) {
    if (!makeDirectories(directory, error)) {
        return nullptr;
    }
    removeOldest(directory, keep);
    const std::string stamp = utcStamp(true);
    // The first try has no suffix and later ones add "-2" up to "-100". Only EEXIST moves on; any
    // other error stops at once with its reason.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = attempt == 0 ? std::string() : fmt::format("-{}", attempt + 1);
        const fs::path path = directory / (stamp + "-pending" + std::to_string(::getpid()) + suffix + ".log");
        const int fd = createExclusive(path);
        if (fd >= 0) {
            return std::unique_ptr<SessionLog>(new SessionLog(fd, path, stamp, true));
        }
        if (errno != EEXIST) {
            error = fmt::format("cannot create the session log {}: {}", path.string(), std::strerror(errno));
            return nullptr;
        }
    }
    error = "cannot create the session log in " + directory.string();
    return nullptr;
}

std::unique_ptr<SessionLog> SessionLog::openFile(const fs::path& file, std::string& error) {
    // O_TRUNC empties an existing file, so the log starts afresh for this session.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
    if (fd < 0) {
        error = fmt::format("cannot write the session log {}: {}", file.string(), std::strerror(errno));
        return nullptr;
    }
    // An existing file keeps its permissions on open; the log may hold what the operator should not share.
    (void)::fchmod(fd, 0600);
    return std::unique_ptr<SessionLog>(new SessionLog(fd, file, utcStamp(true), false));
}

void SessionLog::write(std::string_view line) {
    std::string text = utcStamp(false) + " ";
    const std::string safe = displayText(line);
    // Every newline except a final one is followed by four blanks, so "a\nb" is written as
    // "<stamp> a\n    b\n".
    for (std::size_t at = 0; at < safe.size(); ++at) {
        text += safe[at];
        // The lines of a message stay together under its time stamp.
        if (safe[at] == '\n' && at + 1 < safe.size()) {
            text += "    ";
        }
    }
    text += '\n';
    // The lock covers only the write loop, so lines from several threads land whole.
    std::lock_guard lock(m_mutex);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        // A write interrupted by a signal is retried, and a partial write advances to send the
        // rest.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // a full disk must not end the session
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Needs at least four comma-separated fields and takes the third as the serial. For example,
// "X,Y,SN 12/34,1.0" gives "SN12_34": the blank is dropped and the slash becomes an underscore.
std::string SessionLog::serialOf(const std::string& identification) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = identification.find(',', start);
        fields.push_back(identification.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (fields.size() < 4) {
        return {};
    }
    std::string serial;
    for (char c : fields[2]) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                           c == '_' || c == '.';
        if (plain) {
            serial += c;
        } else if (c != ' ' && c != '\t') {
            serial += '_';
        }
    }
    if (serial.size() > 64) {
        serial.resize(64);
    }
    // The serial is capped at 64 characters. A result that is empty or made only of dots and
    // underscores gives "", so no name such as ".." is used.
    return serial.find_first_not_of("._") == std::string::npos ? std::string() : serial;
}

void SessionLog::nameAfterIdentification(const std::string& identification) {
    const std::string serial = serialOf(identification);
    // An identification without a usable serial leaves the log renamable, so a later
    // identification or finish can still name it.
    if (!serial.empty()) {
        rename(serial);
    }
}

// Names the log "unknown" only if no serial rename has happened, because rename returns at once
// once m_renamable is false.
void SessionLog::finish() { rename("unknown"); }

void SessionLog::rename(const std::string& serial) {
    // Runs at most once, since both success and failure clear m_renamable. The target keeps the
    // creation stamp, and "-2" onward resolves collisions.
    std::lock_guard lock(m_mutex);
    if (!m_renamable) {
        return;
    }
    const fs::path directory = m_path.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = attempt == 0 ? std::string() : fmt::format("-{}", attempt + 1);
        const fs::path target = directory / (m_stamp + "-" + serial + suffix + ".log");
        // A hard link fails when the name is taken, so no other session's log is ever replaced.
        if (::link(m_path.c_str(), target.c_str()) == 0) {
            ::unlink(m_path.c_str());
            // The open descriptor still writes to the same file, now reached through the new name.
            m_path = target;
            m_renamable = false;
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    m_renamable = false; // the provisional name stays
}

fs::path SessionLog::path() const {
    // Locked because rename may change m_path from another thread.
    std::lock_guard lock(m_mutex);
    return m_path;
}

// --- the trace ---------------------------------------------------------------------------------

namespace {

class SessionLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SessionLogSink(SessionLog& log) : m_log(log) {}

protected:
    // Passes the bare payload, without spdlog's pattern, because SessionLog::write adds its own
    // stamp.
    void sink_it_(const spdlog::details::log_msg& message) override {
        m_log.write(std::string_view(message.payload.data(), message.payload.size()));
    }
    // Nothing to flush, because write hands every line to the descriptor at once.
    void flush_() override {}

private:
    SessionLog& m_log;
};

// Standard error gets the same safe text as the log.
class SafeStderrSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t formatted;
        // Unlike the log sink, this uses the sink's formatter, so lines carry the "[trace] "
        // pattern that SessionTrace sets.
        formatter_->format(message, formatted);
        const std::string text = displayText(std::string_view(formatted.data(), formatted.size()));
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

} // namespace

struct SessionTrace::State {
    std::shared_ptr<spdlog::logger> previous;
};

SessionTrace::SessionTrace(SessionLog* log, bool traceToStandardError) : m_state(std::make_unique<State>()) {
    m_state->previous = spdlog::default_logger();
    std::vector<spdlog::sink_ptr> sinks;
    if (traceToStandardError) {
        auto standardError = std::make_shared<SafeStderrSink>();
        standardError->set_pattern("[trace] %v");
        sinks.push_back(standardError);
    }
    if (log != nullptr) {
        sinks.push_back(std::make_shared<SessionLogSink>(*log));
    }
    auto logger = std::make_shared<spdlog::logger>("session", sinks.begin(), sinks.end());
    // With neither sink, the level is off, so trace calls are dropped and tracedConnectionFactory
    // adds no wrapper.
    logger->set_level(sinks.empty() ? spdlog::level::off : spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

// Restores the logger that was the default when this trace was built.
SessionTrace::~SessionTrace() { spdlog::set_default_logger(m_state->previous); }

void traceLine(const std::string& line) { spdlog::trace("{}", line); }

ConnectionFactory tracedConnectionFactory() {
    return [](std::int32_t type, IConnectionOwner& owner, IFrontEnd& view,
              IClock& clock) -> std::unique_ptr<CConnectionBase> {
        std::unique_ptr<CConnectionBase> connection = defaultConnectionFactory()(type, owner, view, clock);
        // The trace level is checked as each connection is made, not when the factory is built. A
        // null connection, or one made while trace is off, passes through unwrapped.
        if (!connection || !spdlog::should_log(spdlog::level::trace)) {
            return connection;
        }
        return std::make_unique<TracingConnection>(std::move(connection), &traceLine);
    };
}

} // namespace tmwkvr
