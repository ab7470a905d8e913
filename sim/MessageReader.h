#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tmwkvr::sim {

// One program message as the instrument's input parser hands it on.
struct ScpiMessage {
    std::string text; // the command text; for a block: the text before "#" (e.g. ":MMEM:DATA \"/SYS/X\", ")
    bool hasBlock = false;
    std::string blockHeader; // "#<n><length>"
    std::string block;       // the block's bytes
};

// Frames the byte stream of one interface into messages the way the instrument's parser does:
// a line feed (or, on GPIB, EOI) ends a message outside a definite-length block; inside a block
// `#<n><length>` the bytes are counted, so line feeds and EOI in the data are data.
class MessageReader {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;
    static constexpr std::size_t kMaxBlock = 256u * 1024 * 1024;

    // Appends bytes; `eoi` marks the end of a GPIB message after the last byte. Complete messages
    // are appended to `out`. Bytes of plain text (not block data) are appended to `echo` when given.
    void feed(const char* data, std::size_t size, bool eoi, std::vector<ScpiMessage>& out, std::string* echo = nullptr);
    void reset();

    bool inBlock() const { return m_state == State::Block; }
    std::size_t blockBytesReceived() const { return m_block.size(); }
    // True when the last feed dropped an over-long line or an over-large block.
    bool overflowed() const { return m_overflow; }

private:
    enum class State { Text, HashSeen, LengthDigits, Block };

    void finishText(std::vector<ScpiMessage>& out);

    State m_state = State::Text;
    std::string m_text;
    bool m_inQuote = false;
    char m_quote = '"';
    std::size_t m_hashAt = 0;
    int m_digitsWanted = 0;
    std::string m_lengthDigits;
    std::size_t m_blockLength = 0;
    std::string m_block;
    bool m_overflow = false;
    bool m_discardLine = false;
};

} // namespace tmwkvr::sim
