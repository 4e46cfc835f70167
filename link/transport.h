#pragma once

#include <cstdint>

namespace corbel {

// The byte pipe under the frame protocol. The serial port is one; tests
// put an in-memory fake in its place. Both calls never block.
class ITransport {
  public:
    virtual ~ITransport() = default;
    // Takes up to count bytes out of the input queue; returns the number
    // taken (0 when none wait), or -1 when the call failed.
    virtual int Read(std::uint8_t* buffer, int count) = 0;
    // Hands count bytes to the line; returns count, or -1 on failure.
    virtual int Write(const std::uint8_t* buffer, int count) = 0;
};

} // namespace corbel
