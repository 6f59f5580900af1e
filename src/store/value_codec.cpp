#include "store/value_codec.h"

#include "store/frame_format.h"

#include <cmath>
#include <limits>
#include <tuple>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace corvanta {

using namespace frame_format;

bool StoreList::operator==(const StoreList& o) const { return items == o.items; }
bool StoreMap::operator==(const StoreMap& o) const { return flat == o.flat; }

QString boxKeyToString(const BoxKey& key) {
    if (auto n = std::get_if<uint32_t>(&key)) return QString::number(*n);
    return std::get<QString>(key);
}

// ---------------------------------------------------------------------------------------------
// Writer

void ByteWriter::writeUint32(uint32_t v) {
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    out_.append(b, 4);
}

void ByteWriter::writeDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = char((bits >> (8 * i)) & 0xff);
    out_.append(b, 8);
}

void ByteWriter::writeUtf8(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    writeUint32(uint32_t(utf8.size()));
    out_.append(utf8);
}

namespace {

// A mixed list takes the tag of a typed list when its content allows; one none forces the mixed tag.
uint8_t tagForList(const StoreList& list) {
    if (list.items.empty()) return kTagList;
    auto all = [&](auto pred) {
        for (const auto& item : list.items)
            if (!pred(item)) return false;
        return true;
    };
    if (all([](const StoreValue& x) { return x.is<int64_t>(); })) return kTagIntList;
    if (all([](const StoreValue& x) { return x.is<double>(); })) return kTagDoubleList;
    if (all([](const StoreValue& x) { return x.is<bool>(); })) return kTagBoolList;
    if (all([](const StoreValue& x) { return x.is<QString>(); })) return kTagStringList;
    return kTagList;
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

void ByteWriter::writeValue(const StoreValue& value) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writeByte(kTagNull);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                writeByte(kTagInt);
                writeDouble(double(x));
            } else if constexpr (std::is_same_v<T, double>) {
                writeByte(kTagDouble);
                writeDouble(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                writeByte(kTagBool);
                writeByte(x ? 1 : 0);
            } else if constexpr (std::is_same_v<T, QString>) {
                writeByte(kTagString);
                writeUtf8(x);
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                writeByte(kTagBytes);
                writeUint32(uint32_t(x.size()));
                out_.append(x);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
                writeByte(kTagIntList);
                writeUint32(uint32_t(x.size()));
                for (int64_t n : x) writeDouble(double(n));
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                writeByte(kTagDoubleList);
                writeUint32(uint32_t(x.size()));
                for (double d : x) writeDouble(d);
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                writeByte(kTagBoolList);
                writeUint32(uint32_t(x.size()));
                for (bool b : x) writeByte(b ? 1 : 0);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                writeByte(kTagStringList);
                writeUint32(uint32_t(x.size()));
                for (const QString& s : x) writeUtf8(s);
            } else if constexpr (std::is_same_v<T, StoreList>) {
                const uint8_t tag = tagForList(x);
                writeByte(tag);
                writeUint32(uint32_t(x.items.size()));
                for (const StoreValue& item : x.items) {
                    switch (tag) {
                    case kTagIntList: writeDouble(double(*item.as<int64_t>())); break;
                    case kTagDoubleList: writeDouble(*item.as<double>()); break;
                    case kTagBoolList: writeByte(*item.as<bool>() ? 1 : 0); break;
                    case kTagStringList: writeUtf8(*item.as<QString>()); break;
                    default: writeValue(item); break;
                    }
                }
            } else if constexpr (std::is_same_v<T, StoreMap>) {
                writeByte(kTagMap);
                writeUint32(uint32_t(x.flat.size() / 2));
                for (const StoreValue& item : x.flat) writeValue(item);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                // Only whole milliseconds are stored, rounded towards negative infinity.
                writeByte(kTagDateTime);
                writeDouble(double(floorDiv(x.microsSinceEpoch(), 1000)));
                writeByte(x.isUtc() ? 1 : 0);
            } else if constexpr (std::is_same_v<T, StoreBigInt>) {
                writeByte(kTagBigInt);
                writeByte(uint8_t(x.digits.size()));
                out_.append(x.digits.left(255));
            } else {
                static_assert(std::is_same_v<T, StoredRecord>);
                const TypeAdapter* adapter = registry_.forValue(value);
                if (!adapter)
                    throw StoreError(QStringLiteral("Cannot write, unknown type: %1. Did you forget to register an adapter?")
                                         .arg(storeValueTypeName(value)));
                writeByte(uint8_t(adapter->typeId() + kFirstRecordTag));
                adapter->write(*this, value);
            }
        },
        value.v);
}

void RecordFieldWriter::field(uint8_t number, const LongText& value) {
    w_.writeByte(number);
    if (!value) {
        w_.writeByte(kTagNull);
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    w_.writeByte(kTagString);
    w_.writeUint32(uint32_t(utf8.size()));
    w_.writeBytes(utf8.constData(), utf8.size());
}

// ---------------------------------------------------------------------------------------------
// Reader

void ByteReader::need(qsizetype size) const {
    if (size < 0 || end_ - p_ < size) throw StoreError(QStringLiteral("Not enough bytes available."));
}

uint8_t ByteReader::readByte() {
    need(1);
    return uint8_t(*p_++);
}

uint32_t ByteReader::readUint32() {
    need(4);
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    p_ += 4;
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

double ByteReader::readDouble() {
    need(8);
    uint64_t bits = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | u[i];
    p_ += 8;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

const char* ByteReader::readRaw(qsizetype size) {
    need(size);
    const char* start = p_;
    p_ += size;
    return start;
}

uint8_t ByteReader::peekByte() const {
    need(1);
    return uint8_t(*p_);
}

std::pair<const char*, qsizetype> ByteReader::readUtf8Undecoded() {
    const qsizetype size = readUint32();
    const char* start = readRaw(size);
    checkUtf8Strict(start, size);
    return {start, size};
}

QString ByteReader::text(const char* data, qsizetype size) {
    return share_ ? share_->text(data, size) : QString::fromUtf8(data, size);
}

LongText ByteReader::longText(const char* data, qsizetype size) const {
    return share_ ? LongText::fromUtf8(share_->owner(), data, size) : LongText::fromUtf8(data, size);
}

QString ByteReader::readUtf8(qsizetype byteCount) {
    const char* start = readRaw(byteCount);
    checkUtf8Strict(start, byteCount);
    return text(start, byteCount);
}

QString FileReadShare::text(const char* data, qsizetype size) {
    // Only short texts recur; a long one is decoded where it stands.
    constexpr qsizetype kShortText = 64;
    if (size > kShortText) return QString::fromUtf8(data, size);
    const std::string_view bytes(data, size_t(size));
    auto it = shortTexts_.find(bytes);
    if (it == shortTexts_.end()) it = shortTexts_.emplace(bytes, QString::fromUtf8(data, size)).first;
    return it->second;
}

int64_t ByteReader::readWholeNumber() {
    const double d = readDouble();
    // A NaN or a magnitude beyond 64 bits has no whole-number reading; treat it as damage.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        throw StoreError(QStringLiteral("Whole number out of range."));
    return int64_t(d);
}

namespace {

DateTime dateTimeFromMillis(double ms, bool utc) {
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15)
        throw StoreError(QStringLiteral("Date-time out of range."));
    return DateTime::fromMicrosSinceEpoch(int64_t(ms) * 1000, utc);
}

}  // namespace

StoreValue ByteReader::readValue() {
    // No value the program writes nests more than a few levels; a damaged frame could nest deep
    // enough to exhaust the stack, so such a frame is refused like any other undecodable one.
    constexpr int kMaxDepth = 64;
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) {
            if (++depth > kMaxDepth) {
                --depth;
                throw StoreError(QStringLiteral("Values nested too deeply."));
            }
        }
        ~DepthGuard() { --depth; }
    } guard(depth_);
    const uint8_t tag = readByte();
    switch (tag) {
    case kTagNull: return StoreValue();
    case kTagInt: return StoreValue(readWholeNumber());
    case kTagDouble: return StoreValue(readDouble());
    case kTagBool: return StoreValue(readByte() != 0);
    case kTagString: return StoreValue(readUtf8(readUint32()));
    case kTagBytes: {
        const uint32_t n = readUint32();
        const char* start = readRaw(n);
        return StoreValue(QByteArray(start, n));
    }
    case kTagIntList: {
        const uint32_t n = readUint32();
        need(qsizetype(n) * 8);
        std::vector<int64_t> list;
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) list.push_back(readWholeNumber());
        return StoreValue(std::move(list));
    }
    case kTagDoubleList: {
        const uint32_t n = readUint32();
        need(qsizetype(n) * 8);
        std::vector<double> list;
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) list.push_back(readDouble());
        return StoreValue(std::move(list));
    }
    case kTagBoolList: {
        const uint32_t n = readUint32();
        need(n);
        std::vector<bool> list;
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) list.push_back(readByte() != 0);
        return StoreValue(std::move(list));
    }
    case kTagStringList: {
        const uint32_t n = readUint32();
        need(qsizetype(n) * 4);  // every text needs at least its byte count
        QStringList list;
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) list.append(readUtf8(readUint32()));
        return StoreValue(std::move(list));
    }
    case kTagList: {
        const uint32_t n = readUint32();
        need(n);  // every element needs at least its tag
        StoreList list;
        list.items.reserve(n);
        for (uint32_t i = 0; i < n; ++i) list.items.push_back(readValue());
        return StoreValue(std::move(list));
    }
    case kTagMap: {
        const uint32_t n = readUint32();
        need(qsizetype(n) * 2);
        StoreMap map;
        map.flat.reserve(size_t(n) * 2);
        for (uint32_t i = 0; i < n; ++i) {
            map.flat.push_back(readValue());
            map.flat.push_back(readValue());
        }
        return StoreValue(std::move(map));
    }
    case kTagDateTimeNoZone: return StoreValue(dateTimeFromMillis(readDouble(), false));
    case kTagDateTime: {
        const double ms = readDouble();
        const bool utc = readByte() != 0;
        return StoreValue(dateTimeFromMillis(ms, utc));
    }
    case kTagBigInt: {
        const uint8_t n = readByte();
        const char* start = readRaw(n);
        QByteArray digits(start, n);
        const int first = digits.startsWith('-') ? 1 : 0;
        bool ok = digits.size() > first;
        for (int i = first; ok && i < digits.size(); ++i) ok = digits[i] >= '0' && digits[i] <= '9';
        if (!ok) throw StoreError(QStringLiteral("Malformed big integer."));
        return StoreValue(StoreBigInt{digits});
    }
    default:
        if (tag >= kFirstRecordTag) {
            if (const TypeAdapter* adapter = registry_.forTypeId(tag - kFirstRecordTag)) return adapter->read(*this);
            throw StoreError(QStringLiteral("Cannot read, unknown typeId: %1. Did you forget to register an adapter?")
                                 .arg(tag - kFirstRecordTag));
        }
        throw StoreError(QStringLiteral("Unknown value tag %1.").arg(tag));
    }
}

void checkUtf8Strict(const char* data, qsizetype size) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        // Runs of ASCII are the common case; skip them eight bytes at a time.
        while (i + 8 <= size) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= size) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            throw StoreError(QStringLiteral("Malformed UTF-8 text."));
        }
        if (size - i - 1 < extra) throw StoreError(QStringLiteral("Malformed UTF-8 text."));
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) throw StoreError(QStringLiteral("Malformed UTF-8 text."));
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            throw StoreError(QStringLiteral("Malformed UTF-8 text."));
        i += extra + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Registry

void AdapterRegistry::registerAdapter(std::shared_ptr<const TypeAdapter> adapter) {
    const int id = adapter->typeId();
    if (id < 0 || id > kMaxTypeId)
        throw StoreError(QStringLiteral("Type id %1 of %2 is outside 0..%3.").arg(id).arg(adapter->typeName()).arg(kMaxTypeId));
    if (byTypeId_[size_t(id)])
        throw StoreError(QStringLiteral("There is already a TypeAdapter for typeId %1.").arg(id));
    // One encoder per C++ type, or what gets written would depend on the order of registration.
    if (!byType_.emplace(adapter->type(), adapter.get()).second)
        throw StoreError(QStringLiteral("There is already a TypeAdapter for %1.").arg(typeDisplayName(adapter->type())));
    byTypeId_[size_t(id)] = std::move(adapter);
}

const TypeAdapter* AdapterRegistry::forTypeId(int typeId) const {
    if (typeId < 0 || typeId > kMaxTypeId) return nullptr;
    return byTypeId_[size_t(typeId)].get();
}

const TypeAdapter* AdapterRegistry::forValue(const StoreValue& value) const {
    const StoredRecord* record = std::get_if<StoredRecord>(&value.v);
    if (!record) return nullptr;
    auto it = byType_.find(record->type());
    return it == byType_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Record fields

RecordFieldReader::RecordFieldReader(ByteReader& reader, const char* recordName) : reader_(reader), recordName_(recordName) {
    slots_.fill(-1);
    const uint8_t count = reader.readByte();
    values_.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t number = reader.readByte();
        Slot slot;
        if (reader.peekByte() == kTagString) {
            reader.readByte();
            std::tie(slot.text, slot.textSize) = reader.readUtf8Undecoded();
        } else {
            slot.value = reader.readValue();
        }
        if (slots_[number] >= 0) {
            values_[size_t(slots_[number])] = std::move(slot);
        } else {
            slots_[number] = int16_t(values_.size());
            values_.push_back(std::move(slot));
        }
    }
}

LongText RecordFieldReader::longText(int number, const char* field, bool required) {
    Slot* slot = find(number);
    if (!slot || (!slot->isText() && slot->value.isNull())) {
        if (required) fail(field);
        return {};
    }
    if (!slot->isText()) fail(field);
    return reader_.longText(slot->text, slot->textSize);
}

void RecordFieldReader::fail(const char* field) const {
    throw StoreError(QStringLiteral("Cannot read %1: field %2 is missing or of the wrong type.")
                         .arg(QLatin1String(recordName_), QLatin1String(field)));
}

// ---------------------------------------------------------------------------------------------
// Names

QString typeDisplayName(std::type_index type) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return QString::fromLatin1(demangled.get());
#endif
    return QString::fromLatin1(type.name());
}

QString storeValueTypeName(const StoreValue& value) {
    if (const StoredRecord* record = std::get_if<StoredRecord>(&value.v)) return typeDisplayName(record->type());
    static const char* const names[] = {
        "none",           "whole number", "real",           "yes/no",         "text",
        "byte list",      "list of whole numbers",          "list of reals",  "list of yes/no",
        "list of texts",  "list",         "map",            "date-time",      "big integer"};
    static_assert(std::size(names) + 1 == std::variant_size_v<StoreVariant>);
    return QString::fromLatin1(names[value.v.index()]);
}

}  // namespace corvanta
