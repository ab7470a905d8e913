#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tmwkvr {

// A note, one small owner-only file per serial device in the user's state folder, that an upgrade
// stopped in the middle of a data block on that device. The instrument then takes whatever it
// receives as data of that block and answers nothing until it is power-cycled; the next session
// on the device gives the note as the cause of a silent instrument, and forgets it once the
// instrument answers again.
class InterruptedBlockNote {
public:
    // $XDG_STATE_HOME/tmwkvr-upgrade/interrupted-blocks, or ~/.local/state/... when it is unset.
    static std::filesystem::path defaultFolder();

    // Writes the note for `device` (replacing an earlier one); false when it cannot be written.
    static bool record(const std::filesystem::path& folder, const std::string& device, const std::string& text);
    // The note for `device`, if there is one.
    static std::optional<std::string> read(const std::filesystem::path& folder, const std::string& device);
    static void forget(const std::filesystem::path& folder, const std::string& device);
};

} // namespace tmwkvr
