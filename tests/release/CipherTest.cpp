/*
 * Tests of the byte cipher through three routes: the static Encipher and Decipher helpers, the
 * file-driven Run entry point, and the stream class's generator count. Fixed ciphertexts pin the
 * exact output. Seeded random inputs check that runs over files agree with the in-memory helpers.
 * A scripted view collects the message boxes Run shows, so the error reporting can be checked too.
 */
#include "TestFiles.h"
#include "release/CryptDecrypt.h"
#include "release/StreamXOR256_1.h"
#include "support/ScriptedView.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored, and a pair that is
// not hex makes std::stoi throw.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Gives the same bytes for the same seed, keeping only the low 8 bits of each generator output, so
// a failing case can be reproduced.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Ciphertexts worked out by hand from the key schedule and the byte rules, independently of this code.
TEST(Cipher, KnownCiphertexts) {
    struct Case {
        std::string key;
        std::string plain;
        std::string cipherHex;
    } cases[] = {
        {"QuartzIsSturdyAndCalm", "<?xml version", "b8d3875931d40c0be77d82943d"},
        {"Ab", "AAAA", "89767ad2"},
        {"abc", "hello", "70cdcd6c2b"},                          // odd length: one generator more than half
        {"\xe9x\xff", std::string("\x00\xff\x80", 3), "00ff7f"}, // key bytes count as signed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCryptDecrypt::Encipher(c.plain, c.key), fromHex(c.cipherHex)) << c.key;
        EXPECT_EQ(CCryptDecrypt::Decipher(fromHex(c.cipherHex), c.key), c.plain) << c.key;
    }
    // The generator count is half the key length rounded up, so 3 and 4 characters both give 2.
    EXPECT_EQ(CStreamXOR256_1("abc").GetGeneratorCount(), 2u);
    EXPECT_EQ(CStreamXOR256_1("abcd").GetGeneratorCount(), 2u);
    // Only the first 217 characters of a 300-character key count. 217 is odd, so the count is 108
    // + 1 = 109.
    EXPECT_EQ(CStreamXOR256_1(std::string(300, 'k')).GetGeneratorCount(), 109u);
}

TEST(Cipher, FirstByteDependsOnKeyAndByteOnlyLaterBytesOnTheirPredecessor) {
    const std::string key = "QuartzIsSturdyAndCalm";
    std::string a = CCryptDecrypt::Encipher("AXYZ", key);
    std::string b = CCryptDecrypt::Encipher("ABYZ", key);
    EXPECT_EQ(a[0], b[0]);
    // Byte 2 is 'Y' in both texts, but it follows 'X' in one and 'B' in the other.
    EXPECT_NE(a[2], b[2]); // same byte, different predecessor
    EXPECT_NE(CCryptDecrypt::Encipher("ABCDEFGH", key), CCryptDecrypt::Encipher("ABCDEFGH", "QuartzIsSturdyAndCalM"));
    // Only the first 217 characters of a key count.
    std::string longKey = randomBytes(217, 7);
    // The 217 random bytes fill the whole counted length, so whatever is appended after them is
    // ignored.
    EXPECT_EQ(CCryptDecrypt::Encipher("payload", longKey), CCryptDecrypt::Encipher("payload", longKey + "extra"));
}

TEST(Cipher, FilesRoundTripAcrossBlockBoundaries) {
    test::TempDir dir("cipher");
    CCryptDecrypt crypt;
    for (std::size_t size : {0u, 1u, 511u, 512u, 513u, 1024u, 5000u}) {
        for (std::string key : {"QuartzIsSturdyAndCalm", "k", "odd", "even"}) {
            // Seeding with the size gives each size its own bytes, while every key for that size
            // enciphers the same plaintext.
            const std::string plain = randomBytes(size, static_cast<unsigned>(size));
            fs::path in = dir.write("plain", plain);
            // The result starts non-empty so the test can see that enciphering empties it.
            std::string result = "stale";
            ASSERT_EQ(crypt.Run(result, "-E", in, dir / "ciphered", key), CCryptDecrypt::Status::Ok);
            EXPECT_TRUE(result.empty());
            const std::string ciphered = test::readFile(dir / "ciphered");
            // Block by block on disk gives the same bytes as one pass in memory.
            EXPECT_EQ(ciphered, CCryptDecrypt::Encipher(plain, key)) << size << key;

            // The slash form of the mode is accepted just like the dash form.
            ASSERT_EQ(crypt.Run(result, "/D", dir / "ciphered", dir / "deciphered", key), CCryptDecrypt::Status::Ok);
            EXPECT_EQ(result, plain) << size << key;
            EXPECT_EQ(test::readFile(dir / "deciphered"), plain);
            // Deciphering into memory alone, as loading the configuration does.
            ASSERT_EQ(crypt.Run(result, "-D", dir / "ciphered", {}, key), CCryptDecrypt::Status::Ok);
            EXPECT_EQ(result, plain);
        }
    }
    // Any mode other than enciphering deciphers.
    std::string result;
    fs::path in = dir.write("c", CCryptDecrypt::Encipher("text", "key"));
    ASSERT_EQ(crypt.Run(result, "whatever", in, {}, "key"), CCryptDecrypt::Status::Ok);
    EXPECT_EQ(result, "text");
}

TEST(Cipher, EmptyKeyGivesZerosOfTheInputLength) {
    test::TempDir dir("cipher");
    CCryptDecrypt crypt;
    std::string result;
    fs::path in = dir.write("in", std::string(700, 'x'));
    // With an empty key, Run reports Ok and turns 700 input bytes into 700 zero bytes. Encrypt on
    // the stream class itself returns false and leaves its output string as it was.
    ASSERT_EQ(crypt.Run(result, "-D", in, {}, ""), CCryptDecrypt::Status::Ok);
    EXPECT_EQ(result, std::string(700, '\0'));
    CStreamXOR256_1 cipher("");
    std::string out = "untouched";
    EXPECT_FALSE(cipher.Encrypt("abc", out));
    EXPECT_EQ(out, "untouched");
}

TEST(Cipher, UnreadableInputAndUncreatableOutputAreReported) {
    test::TempDir dir("cipher");
    test::ScriptedView view;
    CCryptDecrypt crypt(&view);
    std::string result = "stale";
    // Input errors clear the result and, as the empty box list below shows, raise no message box.
    EXPECT_EQ(crypt.Run(result, "-D", dir / "missing", {}, "key"), CCryptDecrypt::Status::InputUnreadable);
    EXPECT_TRUE(result.empty());
    // A folder opens but cannot be read.
    EXPECT_NE(crypt.Run(result, "-D", dir / "", {}, "key"), CCryptDecrypt::Status::Ok);
    EXPECT_TRUE(view.boxes.empty());

    fs::path in = dir.write("in", "abc");
    // An output that cannot be created is reported when enciphering, with exactly one Stop box
    // that names the decrypt file.
    EXPECT_EQ(crypt.Run(result, "-E", in, dir / "no" / "such" / "folder", "key"),
              CCryptDecrypt::Status::OutputNotCreatable);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Could Not Create Decrypt File");
    EXPECT_EQ(view.boxes[0].text, "Decrypt File could not be created!");
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Stop);
    // Deciphering without a usable output file still gives the text, and no box.
    ASSERT_EQ(crypt.Run(result, "-D", dir.write("c", CCryptDecrypt::Encipher("abc", "key")), dir / "no" / "x", "key"),
              CCryptDecrypt::Status::Ok);
    EXPECT_EQ(result, "abc");
    EXPECT_EQ(view.boxes.size(), 1u);
}

} // namespace
} // namespace tmwkvr
