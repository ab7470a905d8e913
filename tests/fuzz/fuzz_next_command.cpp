// Upgrade scripts of any content, run the way a driver runs them.
#include "release/ConfigSpecMgr.h"
#include "script/UpgradeCommandInterpreter.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string document = "<UpgradeParameter-List Version=\"4.2\"><UpgradeItem ID=\"ITEM\" Name=\"NOHARDWARE\">"
                           "<UpgradeCommands>";
    document.append(reinterpret_cast<const char*>(data), size);
    document += "</UpgradeCommands></UpgradeItem><FinalCommands><Command>*CLS</Command></FinalCommands>"
                "</UpgradeParameter-List>";
    tmwkvr::CConfigSpecMgr config;
    if (!config.LoadText(document)) {
        return 0;
    }
    tmwkvr::UpgradeCommandInterpreter interpreter(config);
    if (!interpreter.PrepareItem("ITEM")) {
        return 0;
    }
    std::string name;
    std::string value;
    // A driver answers queries and messages; a script may loop on them, so the run is cut short.
    for (int count = 0; count < 200 && interpreter.NextCommand(name, value); ++count) {
        if (name == "SendQuery" || name == "DisplayMessage") {
            std::string target = value.substr(0, value.rfind(";;;"));
            std::size_t last = target.rfind(";;;");
            if (last != std::string::npos) {
                (void)interpreter.AssignReceived(target.substr(last + 3), std::to_string(count));
            }
        }
    }
    if (interpreter.RunFinalCommands()) {
        while (interpreter.NextFinalCommand(name, value)) {
        }
    }
    return 0;
}
