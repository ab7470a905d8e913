/*
 * Tests the simulator's LAN command port: each series' identification and calibration formats,
 * joined and empty messages, the calibration sequence, file blocks stored and read back under
 * flash and folder rules, the order of input across connections, component firmware images,
 * restart timing and injected faults. Each test starts a fresh Simulator at time scale 0.01 and
 * reaches it through lanSend and lanQuery, which take only the port, so the error queue and stored
 * files are what carry over between calls.
 */
#include "sim/SimClient.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tmwkvr::sim {
namespace {

using test::lanQuery;
using test::lanSend;
using namespace std::chrono_literals;

Options fastOptions(Series series) {
    Options options;
    options.series = series;
    options.timeScale = 0.01; // a 20-second restart takes 200 ms
    options.tftpPort = -1;
    options.ftpPort = -1;
    options.gpibPort = -1;
    return options;
}

// A refused connection shows as "<refused>", which keeps it distinct from an empty reply and
// readable in failures.
std::string reply(int port, const std::string& query) { return lanQuery(port, query).value_or("<refused>"); }

TEST(SimulatorLan, AnswersEachSeriesInItsOwnFormats) {
    struct Case {
        Series series;
        bool secured;
        std::string idn;
        std::string calQuery;
        std::string foreignCalQuery;
    };
    // Each series accepts its own form of the calibration query and refuses another series' form;
    // the TMW and B cases run secured.
    const Case cases[] = {
        {Series::C, false, "Morvane Technologies, E7710C, US00012345, C.01.20\n", ":SERV:CAL? \"QA CONFIG\",0\n",
         ":SERV:CAL? 53,14\n"},
        {Series::TMW, true, "Morvane Technologies, E8810C, US00012345, C.01.20\n", ":serv:cal? \"QA CONFIG\", 0\n",
         ":SERV:CAL? 53,1\n"},
        {Series::B, true, "Vantrell-Ossory, E7720B, US00012345, B.03.80\n", ":SERVice:CALibration? 53,14\n",
         ":SERV:CAL? \"QA CONFIG\",0\n"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(seriesName(entry.series));
        Options options = fastOptions(entry.series);
        options.secured = entry.secured;
        options.calFlag = true;
        Simulator simulator(options);
        simulator.start();
        int port = simulator.endpoints().lan;
        // Leading empty messages must be skipped with no reply and no error.
        EXPECT_EQ(reply(port, "\n\n*IDN?\n"), entry.idn);
        EXPECT_EQ(reply(port, entry.calQuery), "+1.00000000E+000\n");
        // The other series' form is refused with an error and no reply.
        EXPECT_EQ(reply(port, entry.foreignCalQuery + "syst:err?\n"), "-224,\"Illegal parameter value\"\n");
        // The -224 was the only entry, so the queue is empty again.
        EXPECT_EQ(reply(port, "syst:err?\n"), "+0,\"No error\"\n");
        std::string options_ = reply(port, ":DIAG:INFO:OPT:DET?\n");
        // Series B answers the numeric 53,1 query with 69 and never lists HB6; the others list HB6
        // only when secured.
        if (entry.series == Series::B) {
            EXPECT_EQ(reply(port, ":SERV:CAL? 53,1\n"), "+6.90000000E+001\n");
            EXPECT_EQ(options_.find("\"HB6\""), std::string::npos);
        } else {
            EXPECT_EQ(options_.find("\"HB6\"") != std::string::npos, entry.secured) << options_;
        }
        // The revision reply must begin with the series' starting revision followed by a comma.
        EXPECT_EQ(reply(port, ":DIAG:INFO:REV?\n").find(entry.series == Series::B ? "B.03.80," : "C.01.20,"), 0u);
    }
}

TEST(SimulatorLan, JoinedCommandsEmptyMessagesAndUnknownHeaders) {
    Simulator simulator(fastOptions(Series::C));
    simulator.start();
    int port = simulator.endpoints().lan;
    // Two empty messages, an empty command, an unknown header, the identification and an error
    // query, all in one line.
    std::string replies = reply(port, "\n\n;:FOO:BAR;*IDN?;syst:err?\n");
    // Both replies come back on the one connection, one line each (the second may trail the first).
    EXPECT_EQ(replies.rfind("Morvane Technologies, E7710C, US00012345, C.01.20\n", 0), 0u) << replies;
    // The query in the message took the error; the queue is now empty.
    EXPECT_EQ(reply(port, "syst:err?\n"), "+0,\"No error\"\n");
    // An unknown header on its own queues -113.
    EXPECT_EQ(reply(port, ":NOT:A:COMMand\n:SYST:ERR?\n"), "-113,\"Undefined header\"\n");
}

TEST(SimulatorLan, CalibrationSequenceClearsTheFlagOnlyWhenStored) {
    Options options = fastOptions(Series::C);
    options.calFlag = true;
    Simulator simulator(options);
    simulator.start();
    int port = simulator.endpoints().lan;
    // The set command is allowed only between :SERV:CAL:BEGIN and :SERV:CAL:END.
    ASSERT_TRUE(lanSend(port, ":SERV:CAL \"QA CONFIG\",0,0\n")); // outside BEGIN..END: refused
    EXPECT_EQ(reply(port, "syst:err?\n"), "-221,\"Settings conflict\"\n");
    for (const char* command : {":SERV:CAL:BEGIN", ":SERV:CAL \"QA CONFIG\",0,0", ":SERV:CAL:END"}) {
        ASSERT_TRUE(lanSend(port, std::string(command) + "\n"));
    }
    // Setting a value and ending the sequence do not clear the flag by themselves.
    EXPECT_TRUE(simulator.instrument().calibrationFlag());
    // *WAI follows the store so it completes before later commands; the query then reads 0.
    ASSERT_TRUE(lanSend(port, ":SERV:CAL:STORE \"QA CONFIG\"\n*WAI\n"));
    EXPECT_EQ(reply(port, ":SERV:CAL? \"QA CONFIG\",0\n"), "+0.00000000E+000\n");
}

TEST(SimulatorLan, FileBlocksAreStoredByTheirByteCountAndReadBack) {
    Options options = fastOptions(Series::C);
    // Only 1000 bytes of flash are free, so after 20 are used the later 1000-byte file cannot fit.
    options.flashFree = 1000;
    Simulator simulator(options);
    simulator.start();
    int port = simulator.endpoints().lan;
    // The 20 bytes hold line feeds, a NUL and a false "#15" header, so only the block's byte count
    // can find its end.
    std::string data("line 1\nline 2\n\0\r\n#15", 20);
    // "#220" announces a 2-digit length, 20.
    ASSERT_TRUE(lanSend(port, ":MMEM:DATA \"/SYS/CONFIG_INFO.TXT\", #220" + data + "\n"));
    // 20 used and 980 free out of the 1000 set above.
    EXPECT_EQ(reply(port, ":MMEM:CAT? \"/SYS\"\n"), "20,980,\"CONFIG_INFO.TXT,BIN,20\"\n");
    // The read-back is a definite-length block: read it by its length, not to the first line feed.
    int fd = test::connectTcp(port);
    ASSERT_GE(fd, 0);
    test::sendAll(fd, ":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\"\n");
    // Reads until the data plus the final line feed, since the data itself holds line feeds.
    EXPECT_EQ(test::readUntil(fd, data + "\n", 2s), "#220" + data + "\n");
    ::close(fd);

    // Too large for the remaining flash: refused, nothing stored.
    ASSERT_TRUE(lanSend(port, ":MMEM:DATA \"/SYS/BIG.BIN\", #41000" + std::string(1000, 'x') + "\n"));
    EXPECT_EQ(reply(port, "syst:err?\n"), "-250,\"Mass storage error\"\n");
    EXPECT_EQ(reply(port, ":MMEM:DATA? \"/SYS/NONE\"\nsyst:err?\n"), "-256,\"File name not found\"\n");

    bool recorded = false;
    // The File entry for this path must carry size 20, the data's hash and the LAN transport.
    for (const auto& entry : simulator.record()) {
        if (entry.kind == RecordEntry::Kind::File && entry.text == "/SYS/CONFIG_INFO.TXT") {
            recorded = entry.size == 20 && entry.sha256 == sha256Hex(data) && entry.transport == Transport::Lan;
        }
    }
    EXPECT_TRUE(recorded);
}

TEST(SimulatorLan, FilesLandInSysAndInFoldersMadeBelowUserOrLeaveAnError) {
    Options options = fastOptions(Series::C);
    // refuse-store=/bad makes the store into the BAD folder fail with the medium write error.
    options.faults.push_back(parseFault("refuse-store=/bad"));
    Simulator simulator(options);
    simulator.start();
    int port = simulator.endpoints().lan;
    struct Case {
        const char* path;
        const char* error; // the queue's entry afterwards
    };
    // /TMP and a bare "/USER/" are refused, a bare name lands in /USER, and folders below /USER
    // are made as needed.
    const Case cases[] = {
        {"/USER/SAMPLES/waves/ramp.wfm", "+0,\"No error\""},
        {"/SYS/CONFIG_INFO.TXT", "+0,\"No error\""},
        {"sweep.lst", "+0,\"No error\""}, // a bare name goes to /USER
        {"/TMP/a.txt", "-257,\"File name error\""},
        {"/USER/", "-257,\"File name error\""},
        {"/USER/SAMPLES/BAD/b.wfm", "-250,\"Mass storage error;medium write failed\""},
    };
    for (const auto& c : cases) {
        // "#14data" is a 4-byte block holding "data".
        ASSERT_TRUE(lanSend(port, std::string(":MMEM:DATA \"") + c.path + "\", #14data\n"));
        EXPECT_EQ(reply(port, "syst:err?\n"), std::string(c.error) + "\n") << c.path;
        EXPECT_EQ(reply(port, "syst:err?\n"), "+0,\"No error\"\n") << c.path; // one entry per refusal
    }
    // The used figure 12 counts the three 4-byte files across all folders, and free is 16 MiB less
    // 12, whichever folder is listed.
    EXPECT_EQ(reply(port, ":MMEM:CAT? \"/USER\"\n"), "12,16777204,\"SAMPLES,DIR,0\",\"sweep.lst,BIN,4\"\n");
    EXPECT_EQ(reply(port, ":MMEM:CAT? \"/USER/SAMPLES\"\n"), "12,16777204,\"waves,DIR,0\"\n");
    EXPECT_EQ(reply(port, ":MMEM:CAT? \"/USER/SAMPLES/waves\"\n"), "12,16777204,\"ramp.wfm,BIN,4\"\n");
    // The record's state lists only the folders made below /USER, in order, and the three stored
    // files; the refused path made no folder.
    const auto state = simulator.recordJson()["state"];
    EXPECT_EQ(state["folders"], nlohmann::json::array({"/USER/SAMPLES", "/USER/SAMPLES/waves"}));
    EXPECT_EQ(state["files"].size(), 3u);
}

TEST(SimulatorLan, InputOfAnEarlierConnectionIsExecutedFirst) {
    Simulator simulator(fastOptions(Series::C));
    simulator.start();
    int port = simulator.endpoints().lan;
    // 256 KiB, the 262144 bytes named in the "#6262144" header.
    const std::string data(256 * 1024, 'x');
    for (int round = 0; round < 10; ++round) {
        // Sent and closed at once, as a program that writes a block and goes on to its next query.
        int fd = test::connectTcp(port);
        ASSERT_GE(fd, 0);
        // /TMP is refused, so each round leaves one -257.
        ASSERT_TRUE(test::sendAll(fd, ":MMEM:DATA \"/TMP/big.bin\", #6262144" + data + "\n"));
        ::close(fd);
        // The next connection must see that error, so in every round the closed connection's block
        // was executed before this query.
        EXPECT_EQ(reply(port, "syst:err?\n"), "-257,\"File name error\"\n") << round;
    }
}

TEST(SimulatorLan, ComponentImagesSetTheVersionsTheirQueriesReport) {
    Simulator simulator(fastOptions(Series::C));
    simulator.start();
    int port = simulator.endpoints().lan;
    // Each image carries its version on a VERSION= line, which the commands must find inside the
    // block.
    auto image = [](const std::string& version) { return "HDR\nVERSION=" + version + ";\nrest of image\n"; };
    // Wraps data in a definite-length block, e.g. a 35-byte image gives "#235".
    auto block = [](const std::string& data) {
        std::string length = std::to_string(data.size());
        return "#" + std::to_string(length.size()) + length + data;
    };
    struct Case {
        std::string command;
        std::string query;
        std::string expected;
    };
    const Case cases[] = {
        {":DM:ARB:FIRM:BLOC ", ":DIAG:ARB:FMWR:REV?", "\"A.05.01\"\n"},
        {"SOUR:RAD:FLEX:FIRM:BLOC ", ":DIAG:FLEX:FMWR:REV?", "\"A.05.02\"\n"},
        {":DM:BERT:FIRM:BLOC ", ":SENS:BERT:FIRM:FPGA:VERS? 0", "A.05.03\n"},
        {":DIAG:BBG1:FMWR:DOWN ", ":DIAG:BBG1:FMWR:REV?", "\"BBG1,A.05.04,0\"\n"},
    };
    int n = 1;
    for (const auto& entry : cases) {
        // n counts 1 to 4, so the versions are A.05.01 to A.05.04 in table order.
        std::string version = "A.05.0" + std::to_string(n++);
        std::string data = image(version);
        ASSERT_TRUE(lanSend(port, entry.command + block(data) + "\n"));
        EXPECT_EQ(reply(port, entry.query + "\n"), entry.expected) << entry.command;
    }
    // Hardware that is not installed: an error, no reply.
    EXPECT_EQ(reply(port, ":DIAG:DEMOD:FMWR:REV?    DSP\nsyst:err?\n"), "-241,\"Hardware missing\"\n");
    // Each component load adds one Block entry to the record, four in all.
    int blocks = 0;
    for (const auto& entry : simulator.record()) {
        blocks += entry.kind == RecordEntry::Kind::Block ? 1 : 0;
    }
    EXPECT_EQ(blocks, 4);
}

TEST(SimulatorLan, RestartRefusesConnectionsForTheResetTime) {
    Options options = fastOptions(Series::C);
    options.resetTime = 30s; // 300 ms at this scale
    Simulator simulator(options);
    simulator.start();
    int port = simulator.endpoints().lan;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(lanSend(port, ":SERV:PUP\n"));
    // After 50 ms the restart is still running and the port refuses.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(lanQuery(port, "*IDN?\n").has_value());
    ASSERT_TRUE(test::waitUntilAccepting(port, 3s));
    // At least 250 ms must have passed, a margin under the 300 ms reset time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_EQ(reply(port, "*IDN?\n"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
}

TEST(SimulatorLan, FaultsSilenceAQueryAndGarbleTheIdentification) {
    Options options = fastOptions(Series::C);
    // The no-reply fault is given the short header and must also catch the same query spelled in
    // full and in lower case.
    options.faults = {parseFault("no-reply=:DIAG:INFO:OPT:DET?"), parseFault("garbled-idn")};
    Simulator simulator(options);
    simulator.start();
    int port = simulator.endpoints().lan;
    // The connection is accepted but nothing comes back within 300 ms, giving an empty string
    // rather than no value.
    EXPECT_EQ(lanQuery(port, ":diagnostic:information:option:detail?\n", 300ms), "");
    std::string idn = reply(port, "*IDN?\n");
    // The garbled identification must not start with the usual maker and model prefix, yet it
    // still ends with a line feed and queues no error.
    EXPECT_EQ(idn.rfind("Morvane Technologies, E", 0), std::string::npos) << idn;
    EXPECT_EQ(idn.back(), '\n');
    EXPECT_EQ(reply(port, "syst:err?\n"), "+0,\"No error\"\n");
}

TEST(SimulatorLan, FaultSpecificationsAreCheckedAsTheyAreParsed) {
    // A transport after "@" is parsed, slow-flash without a value gets 45000, and tftp-error keeps
    // the text after the colon.
    EXPECT_EQ(parseFault("drop-after=100@tftp").transport, Transport::Tftp);
    EXPECT_EQ(parseFault("slow-flash").count, 45000);
    EXPECT_EQ(parseFault("tftp-error=2:Access violation").text, "Access violation");
    // Each of these must throw std::invalid_argument as it is parsed: a missing value, a
    // non-numeric count, an unknown transport, tftp-error=9 and an unknown fault name.
    for (const char* bad : {"no-reply", "drop-after=x", "drop-after=5@usb", "tftp-error=9", "sparks"}) {
        EXPECT_THROW(parseFault(bad), std::invalid_argument) << bad;
    }
}

} // namespace
} // namespace tmwkvr::sim
