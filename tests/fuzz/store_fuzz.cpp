// Feeds arbitrary bytes to the code that reads data files: the frame scanner (as a box does when it
// opens), the tagged-value reader, and the support tool's rendering of what was read. A decoded value
// must survive writing and reading back unchanged.

#include "store_tool.h"

#include "records/record_codecs.h"
#include "store/frame_codec.h"
#include "records/store.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace corvanta;

namespace {

const AdapterRegistry& registry() {
    static const std::shared_ptr<const AdapterRegistry> records = recordRegistry();
    return *records;
}

[[noreturn]] void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "store_fuzz: %s %s\n", what, qPrintable(detail));
    std::abort();
}

QByteArray encode(const StoreValue& value) {
    QByteArray bytes;
    ByteWriter writer(registry(), bytes);
    try {
        writer.writeValue(value);
    } catch (const StoreError& e) {
        fail("a value that was read cannot be written:", e.message());
    }
    return bytes;
}

bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sameValue(const StoreValue& a, const StoreValue& b);

// The items of any list kind, as tagged values.
std::optional<std::vector<StoreValue>> listItems(const StoreValue& value) {
    return std::visit(
        [](const auto& x) -> std::optional<std::vector<StoreValue>> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, StoreList>) {
                return x.items;
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>> || std::is_same_v<T, std::vector<double>> ||
                                 std::is_same_v<T, std::vector<bool>> || std::is_same_v<T, QStringList>) {
                std::vector<StoreValue> items;
                for (const auto& item : x) items.emplace_back(std::decay_t<decltype(item)>(item));
                return items;
            } else {
                return std::nullopt;
            }
        },
        value.v);
}

bool sameItems(const std::vector<StoreValue>& a, const std::vector<StoreValue>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameValue(a[i], b[i])) return false;
    return true;
}

// Equality that treats NaN as equal to NaN, compares records by content rather than by pointer, and
// accepts that the writer gives a mixed list whose items are all of one kind the typed list's tag.
bool sameValue(const StoreValue& a, const StoreValue& b) {
    if (a.v.index() != b.v.index()) {
        if (!a.is<StoreList>() && !b.is<StoreList>()) return false;
        auto itemsA = listItems(a);
        auto itemsB = listItems(b);
        return itemsA && itemsB && sameItems(*itemsA, *itemsB);
    }
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.v);
            if constexpr (std::is_same_v<T, double>) {
                return sameDouble(x, y);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                if (x.size() != y.size()) return false;
                for (size_t i = 0; i < x.size(); ++i)
                    if (!sameDouble(x[i], y[i])) return false;
                return true;
            } else if constexpr (std::is_same_v<T, StoreList>) {
                return sameItems(x.items, y.items);
            } else if constexpr (std::is_same_v<T, StoreMap>) {
                return sameItems(x.flat, y.flat);
            } else if constexpr (std::is_same_v<T, StoredRecord>) {
                // Records may hold NaN measurements, which their operator== rejects; every field is
                // written, so equal encodings mean equal records.
                return encode(a) == encode(b);
            } else {
                return x == y;
            }
        },
        a.v);
}

void renderLikeDump(const QString& boxName, const BoxKey& key, const StoreValue& value) {
    const auto json = storeValueJson(boxName, key, value);
    (void)json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

uint32_t u32At(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

// A whole frame at `pos` the way the search after damage is bound to find it: its checksum holds,
// its key kind is known and fits, and what follows it is the end, a cut-off tail or a frame's start.
bool findableFrameAt(const char* bytes, qsizetype size, qsizetype pos) {
    if (size - pos < 9) return false;
    const uint32_t length = u32At(bytes + pos);
    if (length < 9 || qsizetype(length) > size - pos) return false;
    const uint8_t kind = uint8_t(bytes[pos + 4]);
    if (kind == 0 && length < 13) return false;
    if (kind == 1 && length < 10u + uint8_t(bytes[pos + 5])) return false;
    if (kind > 1) return false;
    const qsizetype next = pos + length;
    if (size - next >= 5 && (u32At(bytes + next) < 8 || uint8_t(bytes[next + 4]) > 1)) return false;
    return crc32Of(bytes + pos, length - 4) == u32At(bytes + pos + length - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    // The search for the next whole frame after damage: what it finds is a whole frame, it finds
    // the first one it is bound to find, and it gives up only on work beyond its bound.
    {
        const qsizetype found = nextFrameStart(bytes, qsizetype(size), 1);
        if (found >= 0 && !findableFrameAt(bytes, qsizetype(size), found)) fail("the search found no whole frame");
        if (found == -1 || found >= 0) {
            const qsizetype end = found >= 0 ? found : qsizetype(size);
            for (qsizetype pos = 1; pos < end; ++pos)
                if (findableFrameAt(bytes, qsizetype(size), pos)) fail("the search passed over a whole frame");
        }
    }

    // As a data file, frame by frame. Which box it belongs to only matters for rendering settings.
    std::vector<QByteArray> frameByFrame;
    try {
        scanFrames(bytes, qsizetype(size), registry(), [&](ParsedFrame&& frame) {
            if (frame.value) renderLikeDump(box_names::kAppSettings, frame.key, *frame.value);
            frameByFrame.push_back(frame.value ? encode(*frame.value) : QByteArray());
        });
    } catch (const StoreError&) {
    }
    // And read whole, as a box opens it: long texts become slices of the bytes, short ones are
    // shared between frames. Both readings must give the same values, and the slices must stay
    // readable after the reading is over.
    {
        auto whole = std::make_shared<QByteArray>(bytes, qsizetype(size));
        std::vector<StoreValue> values;
        std::vector<QByteArray> read;
        try {
            FileReadShare share(whole);
            scanFrames(whole->constData(), whole->size(), registry(), [&](ParsedFrame&& frame) {
                read.push_back(frame.value ? encode(*frame.value) : QByteArray());
                if (frame.value) values.push_back(std::move(*frame.value));
            }, &share);
        } catch (const StoreError&) {
        }
        whole.reset();
        if (read != frameByFrame) fail("a file read whole decodes otherwise than frame by frame");
        for (const StoreValue& value : values) (void)encode(value);
    }

    // As one tagged value.
    StoreValue first;
    try {
        ByteReader reader(registry(), bytes, qsizetype(size));
        first = reader.readValue();
    } catch (const StoreError&) {
        return 0;
    }
    const QByteArray encoded = encode(first);
    StoreValue second;
    try {
        ByteReader reader(registry(), encoded.constData(), encoded.size());
        second = reader.readValue();
        if (reader.remaining() != 0) fail("the writer's bytes were not all read back");
    } catch (const StoreError& e) {
        fail("what the writer wrote cannot be read back:", e.message());
    }
    if (!sameValue(first, second)) fail("a value changed on writing and reading back, encoded as", QString::fromLatin1(encoded.toHex()));
    if (encode(second) != encoded) fail("writing the read-back value gives other bytes");
    return 0;
}
