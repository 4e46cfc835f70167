#pragma once

// Transceiver simulator core: a pure protocol peer with no I/O of its own.
// Feed it the bytes the program sends; it answers through the output
// callback, synchronously, from inside receive(). The host (host.h) puts
// it on a pseudo-terminal. Deterministic: no clock of its own (time moves
// only through advance()), no threads, no randomness beyond a fixed sequence.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corbel::sim {

struct Faults {
    bool silent = false; // answer nothing at all (broadcasts, screen and bootloader too)
    int dropEvery = 0;   // drop every k-th reply (0: never)
    int stopAfter = -1;  // answer only the first n commands (-1: always)
    int garbage = 0;     // garbage bytes sent before every frame
    int chunk = 0;       // host: split what is sent into pieces of this size (0: whole)
    int delayMs = 0;     // host: delay everything sent by this much
    // Channel path
    int stopAtChannel = -1;           // no answer to Read/WriteChannel for index >= this (-1: off)
    bool ackInsteadOfChannel = false; // answer ReadChannel with a bare acknowledge
    // Bootloader
    bool bootSilent = false;          // the prompt goes out, then nothing is ever answered
    bool noReadAnswer = false;        // ReadMemory gets no answer
    std::int64_t noReadAnswerAt = -1; // ReadMemory of this address gets no answer (-1: off)
    bool noIdentifyAnswer = false;    // IdentifyChip gets no answer
    int noCrAtPage = -1;              // WritePage number k (0-based, counting WritePages received)
                                      // is neither written nor answered
    bool refuseBadSum = true;         // a page with a wrong sum is refused (answered with '!')
    // A page that does not take a write: WritePage to this address leaves
    // one bit unprogrammed (the lowest bit the data clears in the first byte
    // that clears one), on the first write after power-on, or on every
    // write with stuckBitAlways. The CR still comes. -1: off.
    std::int64_t stuckBitPage = -1;
    bool stuckBitAlways = false;
    // ReadMemory's bytes 128 to 255: as stored (false), or scrambled like
    // bytes 0 to 127 with the key going on (true).
    bool readTailScrambled = false;
};

// Channel record layout: freq LE (0..3), name length (4), name (5..10),
// type length (11), type (12..17), reserved (18, 19).
using ChannelRecord = std::array<std::uint8_t, 20>;

class SimCore {
  public:
    using Output = std::function<void(const std::uint8_t* data, std::size_t size)>;
    explicit SimCore(Output output);

    // Bytes from the program, in order, in any split.
    void receive(const std::uint8_t* data, std::size_t size);
    // Sends one status broadcast (the host calls this periodically). Nothing
    // goes out while silent or in the bootloader.
    void sendBroadcast();
    // Simulated power-on into the bootloader: sends "O", "K", CR and
    // from then on speaks the bootloader dialogue instead of frames.
    void powerOnBootloader();
    // Simulated power-on into the normal device protocol.
    void powerOnNormal();
    bool inBootloader() const { return bootloader_; }
    // True while the bootloader still waits for the programming request;
    // the host repeats the prompt meanwhile, so a program that starts
    // listening late still sees one.
    bool awaitingProgrammingRequest() const { return bootloader_ && boot_ == Boot::Locked; }
    // Sends "O", "K", CR (nothing while silent).
    void sendPrompt();

    // Time seam: the host (or a test) moves the core's clock on. Only the
    // transmitter's watchdog looks at it.
    void advance(std::uint64_t ms);
    std::uint64_t nowMs() const { return nowMs_; }
    // Milliseconds until the core acts on its own (the watchdog releasing
    // the transmitter), or -1 while nothing is due.
    std::int64_t msUntilDue() const;

    // Recomputes adc[] from the radio model (active frequency, CPU shift,
    // supply and its calibration, transmitter). Called whenever one of these
    // changes; tests that set adc[] by hand simply do not touch the model after.
    void updateAdc();
    // Receiver level (ADC channel 1): noise floor, a few stations, and a spur
    // of the CPU clock that is lowest at quietShift(kHz).
    static int receiverLevel(std::int32_t kHz, std::int32_t shift);
    // The shift step (-3 to 3) with the lowest spur; never the same for two
    // neighbouring 25 kHz channels.
    static int quietShift(std::int32_t kHz);
    // Supply word (ADC channel 2) for a voltage; the program shows
    // w * 1000 / 282 hundredths of a volt.
    static int supplyWord(int centiVolts);
    // Fills the 919 display bytes of the screen answer: the active frequency
    // in a large block font, the standby frequency, RX/TX and a bar for the
    // receiver level (adc[0]).
    void renderScreen(std::uint8_t* display) const;
    // One line for the operator: frequencies, transmitter, calibration,
    // sentences, clock, application in flash.
    std::string statusLine() const;
    // Name and version of the application in flash, as the bootloader's
    // ReadMemory shows them ("CORBL 0.0.00"); "none" without a name.
    std::string applicationInFlash() const;

    // Plain-byte helpers of the bootloader's transfer scrambling (key starts
    // at 0x5B per block and rotates left by one after each byte).
    static constexpr std::uint8_t kScrambleKey = 0x5B;
    static std::uint8_t swapNibbles(std::uint8_t b) {
        return static_cast<std::uint8_t>((b << 4) | (b >> 4));
    }
    static std::uint8_t rotateKey(std::uint8_t k) {
        return static_cast<std::uint8_t>((k << 1) | (k >> 7));
    }

    static constexpr std::size_t kFlashSize = 0x20000;
    static constexpr std::uint32_t kApplicationBase = 0x1000; // below: the bootloader
    static constexpr std::size_t kPageSize = 256;
    static constexpr int kScreenBytes = 923; // 4 header bytes, then 919 display bytes
    static constexpr int kDisplayBytes = 919;
    static constexpr int kDisplayColumns = 115;
    static constexpr std::uint16_t kSecurityCode = 0x6C39;
    static constexpr std::uint64_t kTxWatchdogMs = 1000; // released without a fresh SetTransmit 3
    static constexpr std::uint8_t kKey = 3;              // SetTransmit values
    static constexpr std::uint8_t kUnkey = 0;
    static constexpr std::int32_t kFrequencyCalLimit = 63;

    Faults faults;
    std::array<ChannelRecord, 100> channels{}; // channel records (default 118000 kHz, blanks)
    std::array<std::uint16_t, 6> adc{};        // ADC readings sent in the status reply
    std::uint8_t statusExtra = 0;              // 13th byte of the status reply
    std::array<std::uint8_t, 4> chipId{0x40, 0xA1, 0xB2, 0x1F};
    std::vector<std::uint8_t> flash; // kFlashSize bytes, address = index; starts with an old
                                     // application ("CORBL 0.0.00") in every page
    std::function<void(const std::string& line)> log; // decoded frames, if set

    // Radio model, changed by the commands.
    std::int32_t activeKHz = 118000;
    std::int32_t standbyKHz = 121500;
    int volume = 8;
    int squelch = 4;
    std::uint8_t transmit = 0; // kKey while keyed, kUnkey otherwise
    std::int32_t cpuShift = 0;
    int supplyCentiVolts = 1380;      // what the supply really is
    int voltageCalOffset = 0;         // raw counts added by the voltage calibration
    std::int32_t frequencyCal = 0;    // frequency trim in steps from the centre
    std::uint16_t securityCode = 0;   // last code received
    bool calibrationUnlocked = false; // set by SendSecurity with kSecurityCode

    // Frequency lists that came in SL40 sentences, by list number.
    struct SentenceList {
        std::string name;
        std::array<std::int32_t, 16> entries{}; // 0: no entry
    };
    std::array<SentenceList, 16> lists{};

    // Statistics for tests.
    std::uint64_t commandsReceived = 0; // good frames, counted whatever happens to them
    std::uint64_t badChecksums = 0;
    std::uint64_t sentencesGood = 0;      // SL30/SL40 sentences with a good checksum
    std::uint64_t sentencesBad = 0;       // bad checksum, cut short or not SL30/SL40
    std::uint64_t calibrationRefused = 0; // calibration commands while locked
    std::uint64_t txKeys = 0;             // transmitter keyed (off to on)
    std::uint64_t txWatchdogReleases = 0; // released by the watchdog
    std::uint64_t framesSent = 0;         // frames actually sent (broadcasts included)
    std::uint64_t repliesDropped = 0;     // replies swallowed by a fault
    std::uint64_t pagesWritten = 0;
    std::uint64_t sectorsErased = 0;
    std::uint64_t writesOverUnerased = 0;         // pages written over flash that was not 0xFF
    std::uint64_t pagesRefused = 0;               // bad sum or address
    std::uint64_t pagesRead = 0;                  // ReadMemory requests answered
    std::uint64_t stuckBitWrites = 0;             // writes that left the stuck bit (fault)
    std::array<std::uint32_t, 18> sectorErases{}; // erases per sector number

  private:
    enum class Rx : std::uint8_t { Idle, Sync, Code, Payload, Sentence };
    enum class Boot : std::uint8_t { Locked, Command, Args };

    using Page = std::array<std::uint8_t, kPageSize>;

    // Frames (frames.cpp).
    void normalByte(std::uint8_t b);
    void frameComplete();
    void handleCommand(std::uint8_t code, const std::uint8_t* payload);
    void applyCommand(std::uint8_t code, const std::uint8_t* payload);
    void sendChannel(std::uint8_t index);
    void sendStatus();
    void sendScreen();
    void sendFrame(std::uint8_t type, const std::uint8_t* body, std::size_t size);
    void sendAck(std::uint8_t code);
    void sendRaw(const std::uint8_t* data, std::size_t size);
    void sentenceComplete();
    std::string sentenceText() const;
    void sentenceBad(const std::string& why);

    // Bootloader (bootloader.cpp).
    void bootByte(std::uint8_t b);
    void bootCommand();
    void bootRead(std::uint32_t addr, bool answer);
    void bootErase(unsigned sector, bool answer);
    void bootWrite(const std::uint8_t* args, bool answer);
    void programPage(std::uint32_t addr, const Page& plain, std::string& line);

    // Radio model (servicemodels.cpp).
    // Applies SendSecurity and decides whether a calibration step may move;
    // says why not on the log line.
    bool calibrationAllowed(std::uint8_t code, const std::uint8_t* payload, std::string& line);
    void applyCalibration(std::uint8_t code, std::uint8_t step);
    void setTransmit(std::uint8_t value);

    // Faults (faults.cpp).
    bool replyAllowed();
    bool stopped(std::uint64_t nth) const; // would the nth command be ignored
    // A command the stop or channel fault swallows; logs it as ignored.
    bool ignoredByFault(std::uint8_t code, const std::uint8_t* payload, const std::string& line);
    void sendGarbage();
    // Programs one byte of a page, leaving the stuck bit when its fault is due.
    void programByte(std::uint8_t& cell, std::uint8_t plain, bool& stuck, std::string& line);

    // Power and clock (core.cpp).
    void logLine(const std::string& line);
    void resetParsers();
    void powerCycle(); // parsers, transmitter and calibration lock as after power-on
    std::string clockText() const;

    Output output_;
    bool bootloader_ = false;
    std::uint64_t replies_ = 0; // replies due (dropEvery counts these)
    std::uint32_t garbageSeed_ = 0x1234567u;

    // Frame parser, fixed buffers.
    Rx rx_ = Rx::Idle;
    std::uint8_t code_ = 0;
    std::size_t need_ = 0;
    std::size_t have_ = 0;
    std::array<std::uint8_t, 24> frame_{}; // code, payload, checksum
    std::array<char, 96> sentence_{};
    std::size_t sentenceLen_ = 0;

    std::uint64_t nowMs_ = 0;
    std::uint64_t lastKeyMs_ = 0; // last SetTransmit 3 while keyed

    // Bootloader parser.
    Boot boot_ = Boot::Locked;
    std::size_t unlockMatched_ = 0;
    std::uint8_t bootCmd_ = 0;
    std::size_t bootNeed_ = 0;
    std::size_t bootHave_ = 0;
    std::array<std::uint8_t, 4 + kPageSize + 2> bootArgs_{};
    std::uint64_t pageCommands_ = 0;
    bool stuckBitLeft_ = false; // the fault's one write since power-on happened
};

} // namespace corbel::sim
