/*
 * Ciphers a file or an in-memory buffer in blocks of kBlockSize, using one CStreamXOR256_1 per
 * call, so its state carries from block to block and every call starts from a previous byte of
 * zero. Run opens the input and the optional output, then hands both to Transform, which streams
 * block by block and, when deciphering, also appends each block to the caller's string. Decipher
 * and Encipher take bytes already in memory through applyInMemory.
 */
#include "release/CryptDecrypt.h"

#include "platform/FrontEnd.h"
#include "platform/RegularFile.h"
#include "release/StreamXOR256_1.h"

#include <array>
#include <memory>

namespace tmwkvr {

std::string_view programConfigurationKey() {
    static constexpr std::string_view kKey = "QuartzIsSturdyAndCalm";
    return kKey;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Uses the same starting state and block boundaries as Transform, so a 1300-byte buffer is
// ciphered as blocks of 512, 512 and 276 bytes.
std::string applyInMemory(std::string_view bytes, std::string_view key, bool encipher) {
    CStreamXOR256_1 cipher(key);
    cipher.SetPreviousByte(0);
    // Without a key the output keeps the zero bytes it was sized with.
    std::string out(bytes.size(), '\0');
    for (std::size_t offset = 0; offset < bytes.size(); offset += CCryptDecrypt::kBlockSize) {
        std::string_view block = bytes.substr(offset, CCryptDecrypt::kBlockSize);
        std::string converted(block.size(), '\0');
        bool ok = encipher ? cipher.Encrypt(block, converted) : cipher.Decrypt(block, converted);
        if (ok) {
            out.replace(offset, block.size(), converted);
        }
    }
    return out;
}

} // namespace

CCryptDecrypt::Status CCryptDecrypt::Transform(std::FILE* input, std::FILE* output, std::string* collected,
                                               bool encipher, std::string_view key) {
    CStreamXOR256_1 cipher(key);
    cipher.SetPreviousByte(0);
    std::array<char, kBlockSize> buffer{};
    std::string block;
    for (;;) {
        // A read shorter than a block means end of file or an error, so the check at the end of
        // the loop stops without reading again, and ferror afterwards tells the two apart. For
        // example, 1300 bytes are read as 512, 512 and 276, while 1024 bytes need a third read
        // that returns 0.
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input);
        if (got == 0) {
            break;
        }
        std::string_view in(buffer.data(), got);
        block.assign(got, '\0');
        bool ok = encipher ? cipher.Encrypt(in, block) : cipher.Decrypt(in, block);
        (void)ok; // without a key the block stays zeros, as sized
        if (collected != nullptr) {
            collected->append(block);
        }
        if (output != nullptr && std::fwrite(block.data(), 1, block.size(), output) != block.size()) {
            return Status::WriteFailed;
        }
        if (got < buffer.size()) {
            break;
        }
    }
    if (std::ferror(input)) {
        return Status::ReadFailed;
    }
    if (output != nullptr && std::fflush(output) != 0) {
        return Status::WriteFailed;
    }
    return Status::Ok;
}

CCryptDecrypt::Status CCryptDecrypt::Run(std::string& result, std::string_view mode,
                                         const std::filesystem::path& inputPath,
                                         const std::filesystem::path& outputPath, std::string_view key) {
    result.clear();
    const bool encipher = IsEncipherMode(mode);
    // Only a regular file: a device such as /dev/zero would stream without end.
    StdioFile input = openRegularFile(inputPath, kLargestStreamedFile);
    if (!input) {
        return Status::InputUnreadable;
    }
    FileHandle output;
    if (!outputPath.empty()) {
        output.reset(std::fopen(outputPath.c_str(), "wb"));
        if (!output) {
            if (encipher && m_pView != nullptr) {
                m_pView->messageBox({"Could Not Create Decrypt File", "Decrypt File could not be created!",
                                     MessageIcon::Stop, MessageButtons::OK, 1});
            }
            // Only enciphering treats an output that cannot be created as fatal; deciphering goes
            // on without a file, and the text still reaches result.
            if (encipher) {
                return Status::OutputNotCreatable;
            }
        }
    }
    Status status = Transform(input.get(), output.get(), encipher ? nullptr : &result, encipher, key);
    // release hands the FILE to fclose so that the handle does not close it a second time; a
    // failed close changes only an Ok status, so an earlier error is kept.
    if (output && std::fclose(output.release()) != 0 && status == Status::Ok) {
        status = Status::WriteFailed;
    }
    if (status != Status::Ok) {
        result.clear();
    }
    return status;
}

std::string CCryptDecrypt::Decipher(std::string_view bytes, std::string_view key) {
    return applyInMemory(bytes, key, false);
}

std::string CCryptDecrypt::Encipher(std::string_view bytes, std::string_view key) {
    return applyInMemory(bytes, key, true);
}

} // namespace tmwkvr
