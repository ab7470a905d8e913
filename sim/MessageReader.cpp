/*
 * Turns one byte stream into SCPI messages with a small state machine. Text collects a line and
 * tracks quotes, so a quoted "#" starts no block. HashSeen reads the digit count, LengthDigits
 * collects that many length digits, and Block counts raw bytes. A line feed ends a message in
 * every state but Block; EOI at the end of a feed ends one only in Text. Every delivered or
 * dropped message is followed by reset.
 */
#include "sim/MessageReader.h"

#include <algorithm>

namespace tmwkvr::sim {

namespace {
// Empty text also counts as blank, since all_of holds on an empty range.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == ';'; });
}
} // namespace

void MessageReader::reset() {
    m_state = State::Text;
    m_text.clear();
    m_inQuote = false;
    m_lengthDigits.clear();
    m_block.clear();
    m_blockLength = 0;
    m_discardLine = false;
}

void MessageReader::finishText(std::vector<ScpiMessage>& out) {
    // Discarded or blank lines yield no message; trailing CRs and spaces are trimmed, e.g.
    // "*IDN?\r" becomes "*IDN?". The reset also clears the discard mark at the line's end.
    if (!m_discardLine && !isBlank(m_text)) {
        while (!m_text.empty() && (m_text.back() == '\r' || m_text.back() == ' ')) {
            m_text.pop_back();
        }
        out.push_back(ScpiMessage{std::move(m_text), false, {}, {}});
    }
    reset();
}

void MessageReader::feed(const char* data, std::size_t size, bool eoi, std::vector<ScpiMessage>& out,
                         std::string* echo) {
    // The overflow mark covers only this feed; the discard mark lasts until the line ends.
    m_overflow = false;
    std::size_t i = 0;
    while (i < size) {
        if (m_state == State::Block) {
            // Taking only what the block still needs lets bytes after it in the same feed start a
            // new message; block bytes are never echoed.
            std::size_t take = std::min(size - i, m_blockLength - m_block.size());
            m_block.append(data + i, take);
            i += take;
            if (m_block.size() == m_blockLength) {
                ScpiMessage message;
                // Example: ":DATA #15hello" gives text ":DATA ", header "#15" and block "hello".
                message.text = m_text.substr(0, m_hashAt);
                message.hasBlock = true;
                message.blockHeader = m_text.substr(m_hashAt);
                message.block = std::move(m_block);
                out.push_back(std::move(message));
                reset();
            }
            continue;
        }
        char c = data[i++];
        if (echo != nullptr) {
            echo->push_back(c);
        }
        if (c == '\n') {
            finishText(out);
            continue;
        }
        // Checked before appending, so a line holds at most kMaxLine characters; the rest up to
        // the line feed is dropped and the whole line discarded.
        if (m_text.size() >= kMaxLine) {
            m_discardLine = true;
            m_overflow = true;
            continue;
        }
        m_text.push_back(c);
        switch (m_state) {
        case State::Text:
            if (m_inQuote) {
                // Only the quote character that opened the string closes it; the other kind is
                // plain text inside.
                m_inQuote = c != m_quote;
            } else if (c == '"' || c == '\'') {
                m_inQuote = true;
                m_quote = c;
            } else if (c == '#') {
                m_state = State::HashSeen;
                m_hashAt = m_text.size() - 1;
            }
            break;
        case State::HashSeen:
            if (c >= '1' && c <= '9') {
                m_digitsWanted = c - '0';
                m_lengthDigits.clear();
                m_state = State::LengthDigits;
            } else {
                m_state = State::Text; // "#" without a digit count is ordinary text
            }
            break;
        case State::LengthDigits:
            // A non-digit among the length digits returns to Text; the character stays in the
            // line.
            if (c < '0' || c > '9') {
                m_state = State::Text;
                break;
            }
            m_lengthDigits.push_back(c);
            if (static_cast<int>(m_lengthDigits.size()) == m_digitsWanted) {
                // At most nine digits, so the value always fits.
                std::size_t length = std::stoull(m_lengthDigits);
                if (length > kMaxBlock) {
                    m_overflow = true;
                    m_discardLine = true;
                    m_state = State::Text;
                    break;
                }
                m_blockLength = length;
                m_block.clear();
                // The reservation is capped so a huge declared length does not reserve everything
                // at once; the string grows as bytes arrive.
                m_block.reserve(std::min<std::size_t>(length, 16u * 1024 * 1024));
                m_state = State::Block;
                // A zero-length block such as "#10" is complete at once, with an empty block.
                if (length == 0) {
                    ScpiMessage message;
                    message.text = m_text.substr(0, m_hashAt);
                    message.hasBlock = true;
                    message.blockHeader = m_text.substr(m_hashAt);
                    out.push_back(std::move(message));
                    reset();
                }
            }
            break;
        case State::Block: break;
        }
    }
    // EOI inside an unfinished header leaves it pending; inside a block its bytes are data.
    if (eoi && m_state == State::Text) {
        finishText(out);
    }
}

} // namespace tmwkvr::sim
