// What the process holds of the system, sampled after each stop of the library, and the judgement at the end
// of whether it stayed flat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

struct Sample {
    double handles;
    double threads;
    double privateBytes;
    double workingSet;
};

Sample sampleProcess();

// A measure of the samples, and how much it may grow over the run once the warm-up is over.
struct Measure {
    const char* name;
    double Sample::* field;
    double bound;
    const char* unit;
    double scale;  // from the sample's unit to the printed one
};

extern const std::vector<Measure> kMeasures;

// The growth that a least-squares line through the samples after the warm-up shows from the first of them to
// the last, for each measure that grew beyond its bound; empty when all stayed flat. Judges nothing, and says
// so in `note`, with fewer than four samples after the warm-up.
std::vector<std::string> growth(const std::vector<Sample>& samples, std::string& note);

}  // namespace soak
