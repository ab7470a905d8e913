// Release files of any content against a small configuration.
#include "release/ConfigSpecMgr.h"
#include "release/ReleaseFileInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Builds the shared configuration once per process. The function-local statics are initialised on
// the first call only, so every fuzz input reuses the same manager instead of parsing the XML
// again.
tmwkvr::CConfigSpecMgr& configuration() {
    static tmwkvr::CConfigSpecMgr config;
    static const bool loaded = config.LoadText(R"(<UpgradeParameter-List Version="4.2">
        <UpgradeItem ID="MAINFW" Name="NOHARDWARE"><SpecialTags>Main Firmware</SpecialTags></UpgradeItem>
        <UpgradeItem ID="ARB_DSP" Name="A10"/>
        <UpgradeItem ID="README" Name="NOHARDWARE"><SpecialTags>Read Me</SpecialTags></UpgradeItem>
        <UpgradeItem ID="MINVER" Name="NOHARDWARE"><SpecialTags>Minimum Required Tolmo Version</SpecialTags></UpgradeItem>
        <UpgradeItem ID="CONNECTIONS" Name="NOHARDWARE"><SpecialTags>Supported Connections</SpecialTags></UpgradeItem>
        <UpgradeItem ID="COPYFILES" Name="NOHARDWARE"><SpecialTags>Copy Files</SpecialTags></UpgradeItem>
        </UpgradeParameter-List>)");
    (void)loaded;
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input gets a fresh release object bound to the shared configuration, so nothing read
    // from one input carries over into the next.
    tmwkvr::CReleaseFileInfo release(configuration());
    std::string error;
    // The release folder does not exist, so file names never reach real files.
    (void)release.ReadText(std::string_view(reinterpret_cast<const char*>(data), size),
                           "/nonexistent/tmwkvr-fuzz/release.kvr", error);
    (void)release.GetModelNumber();
    (void)release.GetReleaseVersion();
    // Both getters run whether ReadText succeeded or not, so they are also exercised on whatever
    // state a failed read left behind.
    return 0;
}
