// The simulator core's state, power and clock. The rest is split by concern:
// frames.cpp (the frame protocol and sentences), bootloader.cpp (the
// bootloader dialogue and the flash), servicemodels.cpp (the radio model the
// service windows look at), faults.cpp (the faults a test switches on).

#include "sim/core.h"

#include "sim/sentence.h"
#include "sim/wire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corbel::sim {

SimCore::SimCore(Output output) : flash(kFlashSize, 0xFF), output_(std::move(output)) {
    // Something recognisable in the bootloader's own sector, so a write
    // there shows up as a write over unerased flash.
    for (std::size_t i = 0; i < kApplicationBase; ++i)
        flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // An old application fills the whole application area, as on a unit
    // that has been in use: a page written without its sector's erase is
    // corrupted (bits only clear), as on real flash. Reading 0x1000 shows
    // its name and version.
    std::uint32_t x = 0x6D2B79F5u;
    for (std::size_t i = kApplicationBase; i < kFlashSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        flash[i] = static_cast<std::uint8_t>(x >> 7);
    }
    const char name[] = "CORBL";
    const char version[] = "0.0.00";
    flash[kApplicationBase + 4] = 5;
    std::memcpy(&flash[kApplicationBase + 5], name, 5);
    flash[kApplicationBase + 10] = 6;
    std::memcpy(&flash[kApplicationBase + 11], version, 6);

    for (auto& rec : channels) {
        rec.fill(0);
        putLe32(rec.data(), 118000);
        rec[4] = 6;
        std::fill(rec.begin() + 5, rec.begin() + 11, ' ');
        rec[11] = 6;
        std::fill(rec.begin() + 12, rec.begin() + 18, ' ');
    }
    updateAdc();
}

void SimCore::logLine(const std::string& line) {
    if (log) log(line);
}

void SimCore::resetParsers() {
    rx_ = Rx::Idle;
    have_ = need_ = 0;
    sentenceLen_ = 0;
    boot_ = Boot::Locked;
    unlockMatched_ = 0;
    bootHave_ = bootNeed_ = 0;
}

void SimCore::receive(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bootloader_)
            bootByte(data[i]);
        else
            normalByte(data[i]);
    }
}

void SimCore::powerCycle() {
    resetParsers();
    calibrationUnlocked = false;
    if (transmit == kKey) logLine("TX released at " + clockText() + " (power off)");
    transmit = kUnkey;
    updateAdc();
}

void SimCore::powerOnNormal() {
    powerCycle();
    bootloader_ = false;
    logLine("Power on: normal");
}

std::string SimCore::clockText() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu s", static_cast<unsigned long long>(nowMs_ / 1000),
                  static_cast<unsigned long long>(nowMs_ % 1000));
    return buf;
}

void SimCore::advance(std::uint64_t ms) {
    const std::uint64_t target = nowMs_ + ms;
    if (transmit == kKey && target >= lastKeyMs_ + kTxWatchdogMs) {
        // Released at the moment the watchdog ran out, not when we looked.
        nowMs_ = lastKeyMs_ + kTxWatchdogMs;
        transmit = kUnkey;
        ++txWatchdogReleases;
        logLine("TX released at " + clockText() + " (watchdog: no SetTransmit 3 for 1 s)");
        updateAdc();
    }
    nowMs_ = target;
}

std::int64_t SimCore::msUntilDue() const {
    if (transmit != kKey) return -1;
    const std::uint64_t due = lastKeyMs_ + kTxWatchdogMs;
    return due > nowMs_ ? static_cast<std::int64_t>(due - nowMs_) : 0;
}

std::string SimCore::statusLine() const {
    const int w = adc[1];
    const int centi = w * 1000 / 282;
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "time %s active %s standby %s volume %d squelch %d shift %d level %u "
                  "supply %d.%02dV calibration %s (frequency trim %d) tx %s (keys %llu, watchdog "
                  "%llu) sentences good %llu bad %llu application %s",
                  clockText().c_str(), frequencyText(activeKHz).c_str(),
                  frequencyText(standbyKHz).c_str(), volume, squelch, cpuShift, adc[0], centi / 100,
                  centi % 100, calibrationUnlocked ? "unlocked" : "locked", frequencyCal,
                  transmit == kKey ? "on" : "off", static_cast<unsigned long long>(txKeys),
                  static_cast<unsigned long long>(txWatchdogReleases),
                  static_cast<unsigned long long>(sentencesGood),
                  static_cast<unsigned long long>(sentencesBad), applicationInFlash().c_str());
    return buf;
}

} // namespace corbel::sim
