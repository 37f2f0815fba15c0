// The records that the DTLS handshake hands out, split into datagrams.
#include "net/connect/dtls/dtls_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_input.hpp"

namespace dtls = vtnet::internal::dtls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    // Small paths too, so that records longer than the datagram are reached.
    const std::size_t mtu = input.takeByte() % 2 == 0 ? dtls::kMtu : input.takeByte();
    const dtls::Bytes bytes = input.restBytes();

    if (const std::optional<dtls::RecordHeader> header = dtls::parseRecordHeader(bytes)) {
        FUZZ_CHECK(bytes.size() >= dtls::kRecordHeaderLength && header->sequence < (std::uint64_t{1} << 48));
    }
    (void)dtls::singleHandshakeMessage(bytes);
    FUZZ_CHECK(dtls::repeatedFlightLength(bytes) <= bytes.size());

    // As the backend cuts its output: datagram by datagram until nothing is left.
    dtls::Bytes rest = bytes;
    while (!rest.empty()) {
        const dtls::SplitLength split = dtls::findSplitLength(rest, mtu);
        FUZZ_CHECK(split.length > 0 && split.length <= rest.size());
        FUZZ_CHECK(split.stop == dtls::SplitStop::kNone || split.offset <= rest.size());
        rest = rest.subspan(split.length);
    }
    return 0;
}
