/*
 * Loads the GPIB library with dlopen and binds each of its calls by name into the function
 * pointers of a shared library object, whose destructor closes the handle. A load fails when any
 * call is missing, and every missing name is reported at once. Two free helpers map a wait in
 * milliseconds to the library's timeout code and an iberr value to a readable name.
 */
#include "connection/gpib/LinuxGpibLibrary.h"

#include <fmt/format.h>

#include <dlfcn.h>

#include <array>

namespace tmwkvr {

namespace {

// Stores the address of `symbol` in `target`. On failure, the name is appended to the
// comma-separated `missing` list, giving for example "ibrd, ibtmo".
template <typename Function> bool bind(void* handle, const char* symbol, Function& target, std::string& missing) {
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) {
        missing += missing.empty() ? symbol : fmt::format(", {}", symbol);
        return false;
    }
    target = reinterpret_cast<Function>(address);
    return true;
}

} // namespace

std::shared_ptr<LinuxGpibLibrary> LinuxGpibLibrary::load(const std::string& name, std::string& error) {
    ::dlerror();
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = fmt::format("the GPIB library {} cannot be loaded ({})", name, why != nullptr ? why : "unknown reason");
        return nullptr;
    }
    // The object owns the handle from here on, so the early return below closes the library
    // through the destructor.
    std::shared_ptr<LinuxGpibLibrary> library(new LinuxGpibLibrary(handle, name));
    std::string missing;
    bool ok = bind(handle, "ibdev", library->ibdev, missing);
    // bind is called before `&& ok`, so every symbol is still tried after one is missing and the
    // error names them all.
    ok = bind(handle, "ibwrt", library->ibwrt, missing) && ok;
    ok = bind(handle, "ibrd", library->ibrd, missing) && ok;
    ok = bind(handle, "ibclr", library->ibclr, missing) && ok;
    ok = bind(handle, "ibtmo", library->ibtmo, missing) && ok;
    ok = bind(handle, "ibonl", library->ibonl, missing) && ok;
    ok = bind(handle, "ThreadIbsta", library->ThreadIbsta, missing) && ok;
    ok = bind(handle, "ThreadIberr", library->ThreadIberr, missing) && ok;
    ok = bind(handle, "ThreadIbcntl", library->ThreadIbcntl, missing) && ok;
    if (!ok) {
        error = fmt::format("the GPIB library {} lacks {}", name, missing);
        return nullptr;
    }
    return library;
}

LinuxGpibLibrary::~LinuxGpibLibrary() { ::dlclose(m_handle); }

int linuxGpibTimeoutCode(std::int32_t milliseconds) {
    // Microseconds of T10us .. T1000s; code = index + 1.
    static constexpr std::array<long long, 17> kSteps = {
        10,      30,        100,       300,        1'000,      3'000,       10'000,      30'000,       100'000,
        300'000, 1'000'000, 3'000'000, 10'000'000, 30'000'000, 100'000'000, 300'000'000, 1'000'000'000};
    // The value is widened before scaling, so the largest int32 cannot overflow. For example, 250
    // ms is 250000 us, first reached by 300000 at index 9, giving code 10. A zero or negative wait
    // gives code 1.
    const long long wanted = static_cast<long long>(milliseconds) * 1000;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        if (kSteps[i] >= wanted) {
            return static_cast<int>(i + 1);
        }
    }
    // Anything beyond 1000 s gets the last step, code 17.
    return static_cast<int>(kSteps.size());
}

const char* linuxGpibErrorName(int iberr) {
    switch (iberr) {
    case 0: return "EDVR (system error)";
    case 1: return "ECIC (not controller in charge)";
    case 2: return "ENOL (no listener on the bus)";
    case 3: return "EADR (addressing error)";
    case 4: return "EARG (invalid argument)";
    case 5: return "ESAC (not system controller)";
    case 6: return "EABO (timed out or aborted)";
    case 7: return "ENEB (no such board)";
    case 10: return "EOIP (asynchronous operation in progress)";
    case 11: return "ECAP (not supported)";
    case 12: return "EFSO (file system error)";
    case 14: return "EBUS (bus error)";
    case 20: return "ETAB (table problem)";
    default: return "unknown error";
    }
}

} // namespace tmwkvr
