#include "app/ItemResult.h"

#include "platform/Text.h"

#include <array>
#include <string_view>

namespace tmwkvr {

namespace {

struct ResultTexts {
    ItemResult result;
    const char* word;
    const char* statusText;
};

// Every result with its word and the status text the session sets for it.
constexpr std::array<ResultTexts, 5> kResults{{
    {ItemResult::None, "", ""},
    {ItemResult::Successful, "Successful", "Upgrade Successful"},
    {ItemResult::Failed, "Failed", "Upgrade Failed"},
    {ItemResult::NotValidated, "Not Validated", "One or more upgrades could not be validated!"},
    {ItemResult::NotPerformed, "Not Performed",
     "One or more upgrades could not be performed because the current\nmain firmware revision does not support "
     "component upgrades via RS-232!\nPlease contact Morvane Technologies Customer Support for latest firmware "
     "revisions."},
}};

// Further status texts that mean a failure: whole texts, and texts followed by a file's name.
constexpr std::array<const char*, 5> kFailureTexts{
    "The upgrade was aborted by user request!",
    "The number of bytes sent to the signal generator does not match the upgrade file size!",
    kStatusVersionMismatch,
    "Please select a firmware release to transfer to the signal generator first.",
    "An upgrade failed because the hardware option is not present in the signal generator.",
};
constexpr std::array<const char*, 2> kFailurePrefixes{
    "There is a problem with the upgrade file ",
    "Unable to upgrade - invalid file type found in ",
};

const ResultTexts& textsOf(ItemResult result) {
    for (const ResultTexts& entry : kResults) {
        if (entry.result == result) {
            return entry;
        }
    }
    return kResults[0];
}

} // namespace

const char* resultWord(ItemResult result) { return textsOf(result).word; }

const char* resultStatusText(ItemResult result) { return textsOf(result).statusText; }

ItemResult resultOfStatusText(const std::string& statusText) {
    // The two short texts are written with blanks around them by the instrument drivers and
    // scripts; the long ones are compared as they stand.
    const std::string_view bare = text::trim(statusText);
    for (ItemResult result : {ItemResult::Successful, ItemResult::Failed}) {
        if (bare == resultStatusText(result)) {
            return result;
        }
    }
    for (ItemResult result : {ItemResult::NotValidated, ItemResult::NotPerformed}) {
        if (statusText == resultStatusText(result)) {
            return result;
        }
    }
    for (const char* failed : kFailureTexts) {
        if (statusText == failed) {
            return ItemResult::Failed;
        }
    }
    for (const char* prefix : kFailurePrefixes) {
        if (statusText.starts_with(prefix)) {
            return ItemResult::Failed;
        }
    }
    return ItemResult::None;
}

} // namespace tmwkvr
