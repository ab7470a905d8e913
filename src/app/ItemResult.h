#pragma once

#include <string>

namespace tmwkvr {

// How one component of a run ended, as the summary reports it.
enum class ItemResult {
    None, // not reached, or a status text that says nothing about the outcome
    Successful,
    Failed,
    NotValidated, // loaded, but the check afterwards could not confirm it
    NotPerformed, // skipped: the instrument's firmware cannot take it over this connection
};

// The word the summary shows for a result ("" for None).
const char* resultWord(ItemResult result);
// The status text the session gives an item that ends with this result ("" for None).
const char* resultStatusText(ItemResult result);
// The result an item's status text stands for: the session's own texts and those the
// configuration's scripts set.
ItemResult resultOfStatusText(const std::string& statusText);

// Status texts of failures the session itself finds.
inline constexpr const char* kStatusVersionMismatch =
    "The version of a file read from signal generator does not match the upgrade file version!";

} // namespace tmwkvr
