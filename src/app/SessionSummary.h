#pragma once

#include "app/ItemResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tmwkvr {

// One line of the upgrade summary.
struct ComponentResult {
    std::string id;
    std::string displayName;
    ItemResult result = ItemResult::None;
    // The item's status text as the run left it.
    std::string statusText;
    std::uint64_t bytes = 0;
    long long seconds = 0;
    // Why a component that did not succeed failed, when known ("" otherwise, and always "" for a
    // successful one).
    std::string cause;

    const char* word() const { return resultWord(result); }
    bool succeeded() const { return result == ItemResult::Successful; }
};

// What a run left behind, built once by the session at its end; the terminal table, the JSON
// report and the wizard's summary dialog all show this.
struct SessionSummary {
    static constexpr const char* kUpgradeSuccessful = "Upgrade Successful.";
    static constexpr const char* kUpgradeAborted = "Upgrade Aborted.";
    static constexpr const char* kUpgradeNotSuccessful = "Upgrade not successful.";
    // Between the fields of resultList().
    static constexpr const char* kResultSeparator = "@#$";

    // Whether a run started since the connection step (false: the rest says nothing).
    bool started = false;
    bool succeeded = false;
    bool aborted = false;
    // The target instrument in words, as at the end of the run.
    std::string target;
    // The selected components in the order they ran.
    std::vector<ComponentResult> components;
    // What the operator has to do next, one note each.
    std::vector<std::string> notes;
    // kUpgradeSuccessful, kUpgradeAborted or kUpgradeNotSuccessful.
    std::string finalStatus;

    // The notes as one text, a blank line between two.
    std::string notesText() const;
    // name, separator, result word, separator, ... for each component.
    std::string resultList() const;
    // Why each component failed, in the order of the components ("" where nothing is known).
    std::vector<std::string> causes() const;
};

} // namespace tmwkvr
