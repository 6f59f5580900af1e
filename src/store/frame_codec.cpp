#include "store/frame_codec.h"

#include "store/frame_format.h"

#include <zlib.h>

namespace corvanta {

using namespace frame_format;

uint32_t crc32Of(const char* data, qsizetype size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt chunk = uInt(std::min<qsizetype>(size, 1 << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return uint32_t(crc);
}

namespace {

void putUint32At(QByteArray& out, qsizetype at, uint32_t v) {
    out[at] = char(v & 0xff);
    out[at + 1] = char((v >> 8) & 0xff);
    out[at + 2] = char((v >> 16) & 0xff);
    out[at + 3] = char((v >> 24) & 0xff);
}

uint32_t getUint32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

}  // namespace

uint32_t encodeFrame(QByteArray& out, const AdapterRegistry& registry, const BoxKey& key, const StoreValue* value) {
    const qsizetype start = out.size();
    ByteWriter w(registry, out);
    w.writeUint32(0);  // length, filled in below
    if (auto n = std::get_if<uint32_t>(&key)) {
        w.writeByte(kKeyKindNumber);
        w.writeUint32(*n);
    } else {
        const QByteArray utf8 = std::get<QString>(key).toUtf8();
        if (utf8.size() > kMaxTextKeyBytes) {
            out.truncate(start);
            throw StoreError(QStringLiteral("Key \"%1\" is longer than %2 bytes.").arg(std::get<QString>(key)).arg(kMaxTextKeyBytes));
        }
        w.writeByte(kKeyKindText);
        w.writeByte(uint8_t(utf8.size()));
        w.writeBytes(utf8.constData(), utf8.size());
    }
    if (value) {
        try {
            w.writeValue(*value);
        } catch (...) {
            out.truncate(start);
            throw;
        }
    }
    const qsizetype length = out.size() - start + kChecksumSize;
    if (length > qsizetype(UINT32_MAX)) {
        out.truncate(start);
        throw StoreError(QStringLiteral("Value too large for one frame."));
    }
    putUint32At(out, start, uint32_t(length));
    w.writeUint32(crc32Of(out.constData() + start, length - kChecksumSize));
    return uint32_t(length);
}

namespace {

bool wholeFrameAt(const char* data, qsizetype size, qsizetype pos) {
    if (size - pos < qsizetype(kMinFrameLength)) return false;
    const uint32_t length = getUint32(data + pos);
    if (length < kMinFrameLength || qsizetype(length) > size - pos) return false;
    return crc32Of(data + pos, length - kChecksumSize) == getUint32(data + pos + length - kChecksumSize);
}

}  // namespace

namespace {

// Whether the bytes at `pos` can begin a frame, from its first few bytes alone: a length that is
// possible and fits the file, and a key of a known kind that fits the frame. Nothing is checksummed.
bool plausibleFrameAt(const char* data, qsizetype size, qsizetype pos) {
    constexpr uint32_t kNumberKeyFrame = kLengthSize + 1 + 4 + kChecksumSize;  // a deletion of a number key
    if (size - pos < qsizetype(kLengthSize + 1)) return false;
    const uint32_t length = getUint32(data + pos);
    if (length < kMinFrameLength + 1 || qsizetype(length) > size - pos) return false;
    const uint8_t kind = uint8_t(data[pos + kLengthSize]);
    if (kind == kKeyKindNumber) return length >= kNumberKeyFrame;
    if (kind != kKeyKindText) return false;
    const uint32_t keyBytes = uint8_t(data[pos + kLengthSize + 1]);
    return length >= kLengthSize + 2 + keyBytes + kChecksumSize;
}

// Whether what follows a frame of `length` at `pos` is the end of the file, a frame cut short at the
// end, or the start of another frame: a real frame after damage nearly always is one of these.
bool plausibleSuccessor(const char* data, qsizetype size, qsizetype pos, uint32_t length) {
    const qsizetype next = pos + qsizetype(length);
    if (size - next < qsizetype(kLengthSize + 1)) return true;
    const uint32_t nextLength = getUint32(data + next);
    const uint8_t kind = uint8_t(data[next + kLengthSize]);
    return nextLength >= kMinFrameLength && (kind == kKeyKindNumber || kind == kKeyKindText);
}

}  // namespace

qsizetype nextFrameStart(const char* data, qsizetype size, qsizetype from) {
    // After damage, every position is a candidate, and checksumming each one that merely looks like
    // a length would cost the file's size times its length. A candidate is checksummed only when its
    // header is a frame's and so is what follows it, and the checksums together may read a few
    // times the file, no more: a search that runs out says so, and the caller assumes the worst.
    int64_t budget = std::max<int64_t>(int64_t(64) << 20, int64_t(size) * 4);
    for (qsizetype pos = std::max<qsizetype>(from, 0); pos + qsizetype(kMinFrameLength) <= size; ++pos) {
        if (!plausibleFrameAt(data, size, pos)) continue;
        const uint32_t length = getUint32(data + pos);
        if (!plausibleSuccessor(data, size, pos, length)) continue;
        budget -= length;
        if (budget < 0) return kFrameSearchGaveUp;
        if (wholeFrameAt(data, size, pos)) return pos;
    }
    return -1;
}

FrameScan scanFrames(const char* data, qsizetype size, const AdapterRegistry& registry,
                     const std::function<void(ParsedFrame&&)>& onFrame, FileReadShare* share) {
    FrameScan scan;
    qsizetype pos = 0;
    while (pos < size) {
        if (!wholeFrameAt(data, size, pos)) break;
        const uint32_t length = getUint32(data + pos);
        const char* frame = data + pos;

        // The checksum holds, so from here on a decoding failure is real damage, not a torn write.
        ParsedFrame parsed;
        parsed.offset = pos;
        parsed.length = length;
        try {
            ByteReader r(registry, frame + kLengthSize, length - kLengthSize - kChecksumSize);
            r.shareWith(share);
            const uint8_t kind = r.readByte();
            if (kind == kKeyKindNumber) {
                parsed.key = r.readUint32();
            } else if (kind == kKeyKindText) {
                const uint8_t n = r.readByte();
                parsed.key = r.readUtf8(n);
            } else {
                throw StoreError(QStringLiteral("Unsupported key type. Frame might be corrupted."));
            }
            if (r.remaining() > 0) parsed.value = r.readValue();  // bytes after the value are skipped
        } catch (const StoreError& e) {
            throw FrameDecodeError(e.message(), pos);
        }
        onFrame(std::move(parsed));
        ++scan.frameCount;
        pos += length;
    }
    scan.validEnd = pos;
    scan.tailDamaged = pos < size;
    return scan;
}

}  // namespace corvanta
