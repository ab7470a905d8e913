// config decrypt|encrypt IN OUT [--key K]: the configuration cipher over a file, in constant memory.

#include "CommandRegistry.h"
#include "ConfigOptions.h"
#include "platform/RegularFile.h"
#include "release/CryptDecrypt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tmwkvr::cli {

namespace {

namespace fs = std::filesystem;

// The key starts as the program's own key, and --key replaces it.
struct CipherOptions {
    std::string input;
    std::string output;
    std::string key{programConfigurationKey()};
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Prints the message with the program's prefix and returns kExitRefused (2).
int fail(const std::string& message) {
    std::cerr << "tmwkvr-upgrade: " << message << '\n';
    return kExitRefused;
}

// The output appears whole or not at all: it is written beside its final name and renamed when
// complete, so a failure never leaves a truncated document where a good one was.
int runCipher(const CipherOptions& options, bool encipher) {
    if (options.key.empty()) {
        return fail("the key must not be empty");
    }
    // Only a regular file: a device such as /dev/zero would stream without end.
    FileOpenStatus opened = FileOpenStatus::Ok;
    StdioFile input = openRegularFile(options.input, kLargestStreamedFile, &opened);
    if (!input) {
        return fail("cannot read " + options.input + ": " +
                    (opened == FileOpenStatus::OpenFailed ? std::string(std::strerror(errno))
                                                          : describe(opened, kLargestStreamedFile)));
    }
    std::error_code same;
    // With an error code, a missing output file gives false instead of throwing, so a new output
    // name passes.
    if (fs::equivalent(options.input, options.output, same)) {
        return fail("the output must not be the input file " + options.input);
    }

    fs::path target(options.output);
    // A bare "out.cfg" gives the folder "." and the temporary "./.out.cfg.XXXXXX". The temporary
    // is in the target's own folder, so the rename stays within one file system.
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file with mode 0600.
    int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        return fail("cannot create " + options.output + ": " + std::strerror(errno));
    }
    // umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
    // 022 the file becomes 0644, as a normally created file would be.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    FileHandle output(::fdopen(descriptor, "wb"));
    if (!output) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return fail("cannot create " + options.output + ": " + std::strerror(errno));
    }

    CCryptDecrypt::Status status = CCryptDecrypt::Transform(input.get(), output.get(), nullptr, encipher, options.key);
    // Saved before fclose, which may change errno.
    int readError = errno;
    // release hands the FILE to fclose, so the unique_ptr does not close it a second time; the
    // result tells whether buffered data reached the file.
    bool closed = std::fclose(output.release()) == 0;
    if (status == CCryptDecrypt::Status::ReadFailed) {
        ::unlink(temporary.c_str());
        return fail("cannot read " + options.input + ": " + std::strerror(readError));
    }
    // rename replaces an existing output in one step, so readers see the old document or the new
    // one, never a partial one.
    if (status != CCryptDecrypt::Status::Ok || !closed || std::rename(temporary.c_str(), options.output.c_str()) != 0) {
        int writeError = errno;
        ::unlink(temporary.c_str());
        return fail("cannot write " + options.output + ": " + std::strerror(writeError));
    }
    return kExitSuccess;
}

void addCipherCommand(CLI::App& config, CommandRegistry& registry, const char* name, const char* description,
                      bool encipher) {
    // The options live in a shared_ptr: CLI11 writes into them during parsing, and the run lambda
    // reads them later, both after this function has returned.
    auto options = std::make_shared<CipherOptions>();
    CLI::App* command = config.add_subcommand(name, description);
    command->add_option("IN", options->input, "File to read")->required();
    command->add_option("OUT", options->output, "File to write")->required();
    command->add_option("--key", options->key, "Key text (default: the program's own key)");
    registry.add(command, [options, encipher] { return runCipher(*options, encipher); });
}

} // namespace

void registerCipherCommands(CLI::App& config, CommandRegistry& registry) {
    addCipherCommand(config, registry, "decrypt", "Decipher a configuration document", false);
    addCipherCommand(config, registry, "encrypt", "Encipher a configuration document for installation", true);
}

} // namespace tmwkvr::cli
