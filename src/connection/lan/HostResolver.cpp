/*
 * Resolves a host name for a TCP connection without waiting past a deadline. Numeric addresses are
 * parsed at once. Names go to a detached helper thread that runs the lookup and signals an eventfd
 * when it is done. The calling thread waits on that descriptor through the clock in steps of at
 * most kPumpStep, calling the pump between steps. A LookupState shared by both sides carries the
 * result, and whichever side drops it last frees any untaken address list and closes the eventfd,
 * so a lookup abandoned at the deadline still cleans up.
 */
#include "connection/lan/HostResolver.h"

#include <fmt/format.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tmwkvr {

namespace {
constexpr Milliseconds kPumpStep{1000};

// What the lookup thread and the waiting thread share; whichever lets go last releases it.
struct LookupState {
    // Guards rc, systemError and list, which the helper writes and the waiting thread reads after
    // the eventfd fires.
    std::mutex mutex;
    int rc = 0;
    int systemError = 0;
    addrinfo* list = nullptr;
    int doneFd = -1;

    // Frees a list that was never handed to the caller, as when the wait ended before the result
    // was taken.
    ~LookupState() {
        if (list != nullptr) {
            ::freeaddrinfo(list);
        }
        if (doneFd >= 0) {
            ::close(doneFd);
        }
    }
};

addrinfo streamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

std::string lookupFailure(const std::string& host, int rc, int systemError) {
    // EAI_SYSTEM means the real cause is in errno, which the helper captured right after the
    // lookup.
    const char* why = rc == EAI_SYSTEM ? std::strerror(systemError) : ::gai_strerror(rc);
    return fmt::format("the host name \"{}\" cannot be resolved ({})", host, why);
}
} // namespace

void AddressListDeleter::operator()(addrinfo* list) const {
    if (list != nullptr) {
        ::freeaddrinfo(list);
    }
}

AddressList resolveHost(const std::string& host, int port, IClock& clock, IClock::TimePoint deadline,
                        const std::function<bool()>& pump, std::string& error, const HostLookup& lookup) {
    if (host.empty()) {
        error = "no host name was given";
        return nullptr;
    }
    const std::string service = std::to_string(port);

    // An address written as numbers needs no lookup and never waits.
    addrinfo* found = nullptr;
    // AI_NUMERICHOST makes getaddrinfo reject names instead of looking them up, so this call
    // cannot block. A failure just falls through to the threaded lookup.
    const addrinfo numeric = streamHints(AI_NUMERICHOST | AI_NUMERICSERV);
    if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, &found) == 0 && found != nullptr) {
        return AddressList(found);
    }

    auto state = std::make_shared<LookupState>();
    // Non-blocking and close-on-exec. The helper's write of a 64-bit one makes it readable, which
    // is what the wait below watches.
    state->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->doneFd < 0) {
        error = fmt::format("the host name \"{}\" cannot be looked up ({})", host, std::strerror(errno));
        return nullptr;
    }
    HostLookup run = lookup ? lookup
                            : [](const std::string& name, const std::string& port_, const addrinfo& hints,
                                 addrinfo** out) { return ::getaddrinfo(name.c_str(), port_.c_str(), &hints, out); };
    // std::thread throws std::system_error when no thread can be started.
    try {
        // The lambda holds its own copies of the shared_ptr, host and service, so it stays valid
        // after resolveHost returns on a timeout or a stop.
        std::thread([state, run, host, service] {
            addrinfo* list = nullptr;
            const int rc = run(host, service, streamHints(AI_NUMERICSERV), &list);
            // errno is read at once, before anything else can change it, for the EAI_SYSTEM case.
            const int systemError = errno;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->rc = rc;
            state->systemError = systemError;
            state->list = list;
            const std::uint64_t one = 1;
            (void)!::write(state->doneFd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error& failure) {
        error = fmt::format("the host name \"{}\" cannot be looked up ({})", host, failure.what());
        return nullptr;
    }

    const auto started = clock.now();
    for (;;) {
        // Each step ends at the deadline or one second from now, whichever is sooner.
        const auto step = std::min(deadline, clock.now() + kPumpStep);
        const WaitResult result = clock.waitReadable(state->doneFd, step);
        if (result == WaitResult::Ready) {
            break;
        }
        // The pump is only asked after a plain timeout step that still left time before the
        // deadline.
        if (result != WaitResult::Error && clock.now() < deadline && pump && !pump()) {
            error = fmt::format("the lookup of the host name \"{}\" was stopped", host);
            return nullptr;
        }
        if (result == WaitResult::Error || clock.now() >= deadline) {
            // Adding 999 ms rounds up to whole seconds, so 2001 ms waited reports 3 s.
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started +
                                                                                 std::chrono::milliseconds(999));
            error = fmt::format("the host name \"{}\" did not resolve within {} s", host, waited.count());
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    // A zero result with no list is reported as EAI_NONAME.
    if (state->rc != 0 || state->list == nullptr) {
        error = lookupFailure(host, state->rc != 0 ? state->rc : EAI_NONAME, state->systemError);
        return nullptr;
    }
    // Ownership passes to the caller. Clearing the field keeps LookupState's destructor from
    // freeing the same list.
    AddressList list(state->list);
    state->list = nullptr;
    return list;
}

} // namespace tmwkvr
