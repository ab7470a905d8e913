/*
 * Keeps a time-stamped log of what reached the simulated instrument, guarded by a mutex, and turns
 * it into JSON. add appends plain text entries, and addData also stores the byte count and a
 * SHA-256 hex digest of the payload. entries copies the log out under the lock, and the static
 * toJson renders such a copy. Each timestamp counts seconds on the steady clock since the Recorder
 * was built.
 */
#include "sim/Record.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tmwkvr::sim {

const char* recordKindName(RecordEntry::Kind kind) {
    switch (kind) {
    case RecordEntry::Kind::Command: return "command";
    case RecordEntry::Kind::Block: return "block";
    case RecordEntry::Kind::File: return "file";
    case RecordEntry::Kind::BootRecord: return "boot-record";
    case RecordEntry::Kind::BootImage: return "boot-image";
    case RecordEntry::Kind::Controller: return "controller";
    case RecordEntry::Kind::Event: return "event";
    }
    // Reached only for a value outside the enumerators, which is then reported as an event.
    return "event";
}

std::string sha256Hex(const std::uint8_t* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; any other result becomes an exception rather than an empty
    // digest.
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    // SHA-256 yields 32 bytes, so the text is 64 lower-case hex characters, high nibble first: a
    // byte 0xA5 becomes "a5".
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

Recorder::Recorder() : m_start(std::chrono::steady_clock::now()) {}

void Recorder::add(RecordEntry::Kind kind, Transport transport, std::string text) {
    std::lock_guard lock(m_mutex);
    RecordEntry entry;
    entry.kind = kind;
    entry.transport = transport;
    entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    entry.text = std::move(text);
    m_entries.push_back(std::move(entry));
}

void Recorder::addData(RecordEntry::Kind kind, Transport transport, std::string text, const std::string& data) {
    // The hash is taken before the lock, so a large payload does not hold up other threads that
    // record.
    std::string digest = sha256Hex(data);
    std::lock_guard lock(m_mutex);
    RecordEntry entry;
    entry.kind = kind;
    entry.transport = transport;
    entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    entry.text = std::move(text);
    entry.size = data.size();
    entry.sha256 = std::move(digest);
    m_entries.push_back(std::move(entry));
}

std::vector<RecordEntry> Recorder::entries() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can read it without the lock while other threads keep appending.
    return m_entries;
}

nlohmann::json Recorder::toJson(const std::vector<RecordEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json item{{"kind", recordKindName(entry.kind)},
                            {"transport", transportName(entry.transport)},
                            {"time", entry.seconds},
                            {"text", entry.text}};
        // Only the kinds that carry data bytes get size and sha256; commands, controller commands
        // and events leave them out.
        if (entry.kind == RecordEntry::Kind::Block || entry.kind == RecordEntry::Kind::File ||
            entry.kind == RecordEntry::Kind::BootRecord || entry.kind == RecordEntry::Kind::BootImage) {
            item["size"] = entry.size;
            item["sha256"] = entry.sha256;
        }
        list.push_back(std::move(item));
    }
    return list;
}

} // namespace tmwkvr::sim
