// Expressions of any content; the first byte picks the result type.
#include "script/ExprEval.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kTypes[] = {"string", "bool", "long", "float", "double"};
    if (size == 0) {
        return 0;
    }
    tmwkvr::CExprEval evaluator;
    std::string result;
    (void)evaluator.Evaluate(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), kTypes[data[0] % 5],
                             result);
    return 0;
}
