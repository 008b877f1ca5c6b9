// tvx play: plays a WAV file stored in an archive through the library's audio streams and
// the system's sound output, as a program that streams music from its archives would.
#pragma once
#include <cstdint>
#include <string>

namespace Tvx {

// "played M:SS of M:SS" for the bytes played of the total at the byte rate.
std::string PlayedText(uint32_t played, uint32_t total, uint32_t byteRate);

// Plays name from archive to its end, with the time played rewritten in place on standard
// error when it is a terminal. Exit status: 0 once all of it has played, 1 with the reason
// in words otherwise.
int RunPlay(const std::string& archive, const std::string& name);

}  // namespace Tvx
