#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tmwkvr {

// Checks an upgrade configuration document the way its author needs before shipping it: the
// structure the program reads (items, identifiers, special tags, connection values, validation
// commands) and every UpgradeCommands script (unknown elements, variables used before their
// declaration, expressions that do not evaluate, unbalanced parentheses, loops without a way out).
class ConfigLint {
public:
    struct Finding {
        bool error = true;    // false: a warning, the document still works
        std::size_t line = 0; // 1-based; 0 when the finding concerns the whole document
        std::string where;    // item ID or document part
        std::string message;
    };

    // The identifiers every shipped configuration lists, with the option code and special tag each
    // one carries ("NOHARDWARE" and "" where none applies).
    struct KnownItem {
        const char* id;
        const char* optionCode;
        const char* specialTag;
    };
    static const std::vector<KnownItem>& KnownItems();

    // Checks the plain text of a document.
    std::vector<Finding> Check(std::string_view text);

    static std::string Format(const Finding& finding);
};

} // namespace tmwkvr
