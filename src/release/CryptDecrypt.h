#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tmwkvr {

class IFrontEnd;

// The key the program's configuration file is enciphered with.
std::string_view programConfigurationKey();

// Runs the configuration cipher over a file in either direction, in blocks of 512 bytes with the
// cipher's state carried across them, so files of any size take constant memory (unless the
// deciphered text is collected in memory, which is what loading the configuration does).
class CCryptDecrypt {
public:
    static constexpr std::size_t kBlockSize = 512;

    enum class Status {
        Ok,
        InputUnreadable,    // the input could not be opened
        OutputNotCreatable, // the output file could not be created
        ReadFailed,         // reading the input failed part way
        WriteFailed,        // writing the output failed part way
    };

    // `view` shows the box for an output that cannot be created when enciphering; may be null.
    explicit CCryptDecrypt(IFrontEnd* view = nullptr) : m_pView(view) {}

    // mode "-E" or "/E" enciphers, anything else deciphers. When deciphering, the whole output is
    // also returned in `result`; when enciphering `result` is empty. An empty output path writes
    // no file. On any failure `result` is empty.
    Status Run(std::string& result, std::string_view mode, const std::filesystem::path& inputPath,
               const std::filesystem::path& outputPath, std::string_view key);

    // The streaming core: reads `input` to its end and writes every block to `output` (if given)
    // and appends it to `collected` (if given).
    static Status Transform(std::FILE* input, std::FILE* output, std::string* collected, bool encipher,
                            std::string_view key);

    // Whole buffers in memory, for callers that already hold the bytes.
    static std::string Decipher(std::string_view bytes, std::string_view key);
    static std::string Encipher(std::string_view bytes, std::string_view key);

    static bool IsEncipherMode(std::string_view mode) { return mode == "-E" || mode == "/E"; }

private:
    IFrontEnd* m_pView;
};

} // namespace tmwkvr
