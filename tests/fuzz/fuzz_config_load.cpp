// Configuration documents of any content, plain and enciphered, and the lookups made on them.
#include "release/ConfigSpecMgr.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the input as a plain configuration; if that succeeds, the version query, version map and
// release item are looked up for each ID it offers, then the configuration is filtered by a fixed
// options list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tmwkvr::CConfigSpecMgr config;
    if (config.LoadText(bytes)) {
        for (const std::string& id : config.GetAvailableIDs()) {
            std::string command;
            int wait = 0;
            (void)config.GetVersionQuery(id, command, wait);
            (void)config.MatchesVersionMap(id, "C.02.10", "A.01.00", "");
            (void)config.AddItemFromRelease(id, {}, "", "", false, false, "");
        }
        config.FilterByInstalledOptions(R"("001,A.01.03,BASEBAND GENERATOR 1","A10,A.02.01,ARB","HB6")");
    }
    // Every input is also loaded as an enciphered configuration with a fixed key, whatever the
    // plain load returned.
    tmwkvr::CConfigSpecMgr enciphered;
    (void)enciphered.LoadEnciphered(bytes, "QuartzIsSturdyAndCalm");
    return 0;
}
