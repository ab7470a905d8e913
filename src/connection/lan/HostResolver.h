#pragma once

#include "platform/Clock.h"

#include <netdb.h>

#include <functional>
#include <memory>
#include <string>

namespace tmwkvr {

struct AddressListDeleter {
    void operator()(addrinfo* list) const;
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The system's name lookup, or a stand-in with the same contract (getaddrinfo's result codes; the
// list it hands out is released with freeaddrinfo).
using HostLookup =
    std::function<int(const std::string& host, const std::string& service, const addrinfo& hints, addrinfo** found)>;

// Resolves a host name for a TCP connection without waiting past `deadline`. Numeric addresses
// are taken at once; a name is looked up on a helper thread while this thread waits through the
// clock in steps of at most a second, calling `pump` between steps (a pump that answers false
// ends the wait). A lookup still running when the wait ends is left to finish on its own.
// Null with `error` set when the name does not resolve in time or at all.
AddressList resolveHost(const std::string& host, int port, IClock& clock, IClock::TimePoint deadline,
                        const std::function<bool()>& pump, std::string& error, const HostLookup& lookup = {});

} // namespace tmwkvr
