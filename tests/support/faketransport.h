/*
 * Stands in for a serial line: Write appends every byte to written, and Read hands out bytes
 * queued into input beforehand, oldest first, removing them and counting each call in reads.
 */
#pragma once

// In-memory transport: records what is written, serves queued input.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "link/transport.h"

namespace corbel::test {

class FakeTransport : public ITransport {
  public:
    int Read(std::uint8_t* buffer, int count) override {
        // When the queue holds fewer bytes than asked, Read returns only those, or zero, and does
        // not wait.
        const int n = std::min<int>(count, static_cast<int>(input.size()));
        std::copy_n(input.begin(), n, buffer);
        input.erase(input.begin(), input.begin() + n);
        ++reads;
        return n;
    }
    int Write(const std::uint8_t* buffer, int count) override {
        written.insert(written.end(), buffer, buffer + count);
        return count;
    }
    void queue(std::initializer_list<std::uint8_t> bytes) { input.insert(input.end(), bytes); }

    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> written;
    int reads = 0;
};

} // namespace corbel::test
