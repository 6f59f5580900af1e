#pragma once
// Building frames and reading them back from the bytes of a data file.

#include "store/value_codec.h"

#include <functional>
#include <optional>

namespace corvanta {

// Appends one frame for `key` to `out`; `value` null makes a deletion frame. Returns the frame length.
uint32_t encodeFrame(QByteArray& out, const AdapterRegistry& registry, const BoxKey& key, const StoreValue* value);

uint32_t crc32Of(const char* data, qsizetype size);

struct ParsedFrame {
    BoxKey key;
    std::optional<StoreValue> value;  // none for a deletion frame
    int64_t offset = 0;
    uint32_t length = 0;
};

// A frame whose checksum holds but whose key or value cannot be decoded; `offset` is where it starts.
class FrameDecodeError : public StoreError {
public:
    FrameDecodeError(const QString& reason, int64_t offset) : StoreError(reason), offset(offset) {}
    int64_t offset;
};

struct FrameScan {
    int64_t validEnd = 0;                 // end of the last whole, checksummed frame
    bool tailDamaged = false;             // something other than whole frames follows validEnd
    int64_t frameCount = 0;
};

// Reads frames from the start of `data` until the end or the first frame that is cut off or fails its
// checksum (a damaged tail). A frame whose checksum is right but whose key or value cannot be
// decoded throws FrameDecodeError: that is damage the store will not repair. With `share`, `data`
// is the whole file and stays alive: see FileReadShare.
FrameScan scanFrames(const char* data, qsizetype size, const AdapterRegistry& registry,
                     const std::function<void(ParsedFrame&&)>& onFrame, FileReadShare* share = nullptr);

// Where the first whole frame with a correct checksum starts at or after `from`, or -1 when none
// does: after damage, this tells a torn last write (nothing follows) from damage in the middle.
// The work is bounded: on bytes built so that every position looks like a frame, the search stops
// and gives kFrameSearchGaveUp, which a caller must take as "whole frames may follow".
constexpr qsizetype kFrameSearchGaveUp = -2;
qsizetype nextFrameStart(const char* data, qsizetype size, qsizetype from);

}  // namespace corvanta

