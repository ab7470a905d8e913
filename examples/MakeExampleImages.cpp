// Writes the firmware images of the sample releases. The bytes depend only on each file's name and
// size, so every build produces the same files. Each image carries the marker the instruments
// report after loading it: "REVISION=<revision>;" for main firmware, "VERSION=<version>;" otherwise.
//
//   tmwkvr-example-images OUTPUT_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Filler bytes from a small linear congruential generator seeded by the file's name.
std::string filler(const std::string& seedText, std::size_t size) {
    std::uint32_t state = 2166136261u;
    for (unsigned char c : seedText) {
        state = (state ^ c) * 16777619u;
    }
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// An image of `size` bytes that begins with a readable title line and the marker.
std::string image(const std::string& name, const std::string& marker, std::size_t size) {
    std::string head = "TMW-KVR sample image " + name + "\n" + marker + "\n";
    std::string bytes = filler(name, size);
    bytes.replace(0, head.size(), head);
    return bytes;
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The older series' main firmware: two segments, each "WL", start and end address (big-endian) and
// the end - start + 1 bytes to load there. The marker opens the first segment's data.
std::string segmentedImage(const std::string& name, const std::string& marker) {
    struct Segment {
        std::uint32_t start;
        std::size_t size;
    };
    const Segment segments[] = {{0x00060000u, 96 * 1024}, {0x00400000u, 40 * 1024 + 123}};
    std::string out;
    int index = 0;
    for (const Segment& segment : segments) {
        out += "WL";
        appendBigEndian(out, segment.start);
        appendBigEndian(out, segment.start + static_cast<std::uint32_t>(segment.size) - 1);
        out += index++ == 0 ? image(name, marker, segment.size) : filler(name + "#2", segment.size);
    }
    return out;
}

bool write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "tmwkvr-example-images: cannot write " << path << '\n';
        return false;
    }
    return true;
}

struct Component {
    const char* file;
    const char* version;
    std::size_t size;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tmwkvr-example-images OUTPUT_DIR\n";
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = true;

    // Newer series, release C.02.10: every component.
    const fs::path newer = root / "E7710C-C.02.10";
    ok = ok && write(newer / "E7710C_C0210.bin", image("E7710C_C0210.bin", "REVISION=C.02.10;", 160 * 1024));
    const Component newerComponents[] = {
        {"arb_dsp.bin", "A.02.10", 24 * 1024},
        // Large enough for two flash pauses while it streams.
        {"dg3_dsp.bin", "A.01.10", 70000},
        {"bert_dsp.bin", "A.01.20", 16 * 1024},
        {"opt300_dsp.bin", "A.01.10", 20 * 1024},
        {"quarl_dsp.bin", "A.01.00", 12 * 1024},
        {"bbg1_dsp.bin", "A.01.05", 32 * 1024},
        {"bbg2_dsp.bin", "A.01.05", 32 * 1024},
        {"bbg3_dsp.bin", "A.01.05", 32 * 1024},
        {"bbg4_dsp.bin", "A.01.05", 32 * 1024},
        {"config_info.txt", "C.02.10", 2 * 1024},
        {"setup_a.sta", "1.00", 3 * 1024},
        {"setup_b.sta", "1.00", 3 * 1024},
        {"veskar2.bin", "A.01.00", 8 * 1024},
        {"userfiles/waveforms/ramp.wfm", "1.00", 4 * 1024},
        {"userfiles/waveforms/sine.wfm", "1.00", 4 * 1024},
        {"userfiles/lists/sweep.lst", "1.00", 1024},
    };
    for (const Component& component : newerComponents) {
        std::string name = fs::path(component.file).filename().string();
        ok = ok && write(newer / component.file,
                         image(name, std::string("VERSION=") + component.version + ";", component.size));
    }

    // Older series, release B.03.83: main firmware in two segments, and the DSPs it knows.
    const fs::path older = root / "E7720B-B.03.83";
    ok = ok && write(older / "E7720B_B0383.bin", segmentedImage("E7720B_B0383.bin", "REVISION=B.03.83;"));
    const Component olderComponents[] = {
        {"arb_dsp.bin", "A.02.05", 24 * 1024},
        {"dg3_dsp.bin", "A.01.08", 40 * 1024},
        {"bert_dsp.bin", "A.01.10", 16 * 1024},
        {"opt300_dsp.bin", "A.01.05", 20 * 1024},
    };
    for (const Component& component : olderComponents) {
        ok = ok && write(older / component.file,
                         image(component.file, std::string("VERSION=") + component.version + ";", component.size));
    }
    return ok ? 0 : 1;
}
