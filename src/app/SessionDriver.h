#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tmwkvr {

class CInstrument;
class CUpgradeItem;
struct SeriesProfile;

// What the session controller asks of the instrument driver of one session. The production
// implementation sits on a series driver (CInstrument); the controller's tests use a scripted
// one. Every operation reports failure by its return value; the driver shows its own messages
// where its series says so, the controller shows the session's.
class ISessionDriver {
public:
    virtual ~ISessionDriver() = default;

    // The series driver behind the session driver, for the status operations that restart the
    // instrument or prepare its serial line (null when there is none).
    virtual CInstrument* instrument() = 0;

    // The series the session was started for: what it can do, its figures and texts.
    virtual const SeriesProfile& series() const = 0;

    // --- connection step ---------------------------------------------------------------------
    virtual bool openConnection() = 0;
    // Asks for the identification; true when the instrument gave one this series accepts.
    virtual bool identify() = 0;
    // The last identification reply ("" when the instrument gave none).
    virtual std::string identificationReply() const = 0;
    // The firmware revision the instrument reports ("" when none).
    virtual std::string queryFirmwareRevision() = 0;
    // Whether the release fits the identified instrument.
    virtual bool isReleaseCompatible() = 0;
    // Reads installed options and cards; tells the session whether the instrument is secured.
    virtual void readOptionsAndCards() = 0;
    // Whether the last reading of the options found the instrument secured.
    virtual bool isSecured() const = 0;
    virtual std::string installedOptionsReply() const = 0;
    virtual std::vector<std::string> installedCards() const = 0;
    // Whether the instrument has flash space for the release; `message` is the text to show
    // when it has not.
    virtual bool hasEnoughFlash(std::string& message) = 0;
    // Boot ROM revision as the instrument reports it ("" when unknown).
    virtual std::string bootRomRevision() = 0;

    // --- select page ---------------------------------------------------------------------------
    enum class RevisionCheck { Ok, OlderRelease, SeriesMismatch };
    // Compares the release with the instrument's firmware; `text` explains a result other than Ok.
    virtual RevisionCheck checkRevision(std::string& text) = 0;
    // Gets the instrument ready for the transfer (identify again, options, flash).
    virtual bool makeReadyForUpgrade() = 0;

    // --- confirm and run ---------------------------------------------------------------------
    virtual bool finalCheckBeforeRun() = 0;
    // True when the instrument reports errors in its error queue.
    virtual bool hasErrors() = 0;
    // What the instrument's error queue holds before the run. A driver that cannot tell silence
    // from errors answers by hasErrors().
    enum class ErrorQueue { Empty, Errors, Silent };
    virtual ErrorQueue errorQueue() { return hasErrors() ? ErrorQueue::Errors : ErrorQueue::Empty; }
    virtual bool sendCommand(const std::string& command) = 0;
    // Waits until the instrument answers again after a restart.
    virtual bool waitForSettle(bool showMessage) = 0;
    // The series' whole main-firmware procedure (older series; newer series in a recovery run).
    virtual bool runMainFirmwareProcedure(CUpgradeItem& item, bool recovery) = 0;
    // Newer series: gets the instrument ready for the main-firmware transfer over the session's
    // connection.
    virtual bool prepareMainFirmwareTransfer() = 0;
    // True when the boot ROM is recent enough; `text` is the question to ask when it is not.
    virtual bool checkBootRom(std::string& text) = 0;
    // Runs the item's upgrade commands; the driver sets the item's status text and byte count.
    virtual bool runUpgradeItem(CUpgradeItem& item) = 0;
    virtual bool runFinalCommands() = 0;
    // Validates a loaded item (not the main firmware); sets its status text.
    virtual bool validateItem(CUpgradeItem& item) = 0;

    // --- causes --------------------------------------------------------------------------------
    // Why the last failed operation on the instrument failed, in the words of whatever refused it
    // (a server, the system, the GPIB board table, host and port); "" when unknown.
    virtual std::string failureCause() const { return {}; }
    // Forgets that cause, so that a later failure is not explained by an earlier one.
    virtual void clearFailureCause() {}

    // --- service -------------------------------------------------------------------------------
    // The installed version of a component kind ("" when the kind has no query).
    virtual std::string readComponentVersion(int kind) = 0;
    // Loads one component image by its kind; `bytes` receives the bytes sent.
    virtual bool loadComponent(int kind, const std::string& path, std::uint64_t& bytes) = 0;
    // Older series' Option 300 flash.
    virtual bool eraseDspFlash() = 0;
    virtual bool writeDspFlashBlock(const std::string& blockId, const std::string& path) = 0;
    // LAN: uploads a configuration file through the instrument's FTP service.
    virtual bool uploadConfigurationFile(const std::string& path) = 0;
};

} // namespace tmwkvr
