#pragma once
// Tagged values: the byte form of every value a box holds, and the registry of record encoders.

#include "models/long_text.h"
#include "store/store_value.h"

#include <QByteArray>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace corvanta {

class AdapterRegistry;

// Appends little-endian numbers and tagged values to a growing buffer.
class ByteWriter {
public:
    explicit ByteWriter(const AdapterRegistry& registry, QByteArray& out) : registry_(registry), out_(out) {}

    void writeByte(uint8_t b) { out_.append(char(b)); }
    void writeUint32(uint32_t v);
    void writeDouble(double v);
    void writeBytes(const char* data, qsizetype size) { out_.append(data, size); }
    void writeUtf8(const QString& text);          // u32 byte count + bytes
    void writeValue(const StoreValue& value);     // tag + bytes

    const AdapterRegistry& registry() const { return registry_; }
    QByteArray& buffer() { return out_; }

private:
    const AdapterRegistry& registry_;
    QByteArray& out_;
};

// What one pass over a whole data file shares between its frames: the bytes, kept alive by `owner`,
// that the records' long texts become slices of; and the short texts decoded so far, since keys,
// ids and names recur across records and each distinct one need be decoded and kept only once.
class FileReadShare {
public:
    explicit FileReadShare(std::shared_ptr<const void> owner) : owner_(std::move(owner)) {}
    const std::shared_ptr<const void>& owner() const { return owner_; }
    // `size` bytes of checked UTF-8 at `data`, which stay in place for the whole pass.
    QString text(const char* data, qsizetype size);

private:
    std::shared_ptr<const void> owner_;
    std::unordered_map<std::string_view, QString> shortTexts_;
};

// Reads little-endian numbers and tagged values from a byte range; every shortfall throws
// "Not enough bytes available.".
class ByteReader {
public:
    ByteReader(const AdapterRegistry& registry, const char* data, qsizetype size)
        : registry_(registry), p_(data), end_(data + size) {}
    // The bytes are part of a whole file read once: see FileReadShare.
    void shareWith(FileReadShare* share) { share_ = share; }

    qsizetype remaining() const { return end_ - p_; }
    uint8_t readByte();
    uint32_t readUint32();
    double readDouble();
    const char* readRaw(qsizetype size);
    QString readUtf8(qsizetype byteCount);
    StoreValue readValue();
    int64_t readWholeNumber();  // a double truncated towards zero
    // After a text's tag: its byte count and bytes, checked to be UTF-8 but not decoded.
    std::pair<const char*, qsizetype> readUtf8Undecoded();
    // `size` bytes of checked UTF-8 at `data` (bytes this reader reads) as a text, and as a long
    // text: a slice when the bytes are kept alive, a copy otherwise.
    QString text(const char* data, qsizetype size);
    LongText longText(const char* data, qsizetype size) const;
    uint8_t peekByte() const;
    void skip(qsizetype size) { readRaw(size); }

    const AdapterRegistry& registry() const { return registry_; }

private:
    void need(qsizetype size) const;
    const AdapterRegistry& registry_;
    const char* p_;
    const char* end_;
    FileReadShare* share_ = nullptr;
    int depth_ = 0;  // values being read inside one another (lists, maps, records)
};

// Strict UTF-8: malformed input, overlong forms and surrogates throw.
void checkUtf8Strict(const char* data, qsizetype size);

// An encoder for values of one C++ type the format has no tag of its own for (a record, an
// enumeration, a time span), stored under the tag type id + 32.
class TypeAdapter {
public:
    virtual ~TypeAdapter() = default;
    virtual int typeId() const = 0;
    virtual const char* typeName() const = 0;
    // The C++ type of the values it writes.
    virtual std::type_index type() const = 0;
    virtual void write(ByteWriter& writer, const StoreValue& value) const = 0;
    virtual StoreValue read(ByteReader& reader) const = 0;
};

// The usual shape of an encoder: typed write and read for values of T.
template <class T>
class TypedAdapter : public TypeAdapter {
public:
    std::type_index type() const final { return typeid(T); }
    void write(ByteWriter& writer, const StoreValue& value) const final { writeValue(writer, *value.as<T>()); }
    StoreValue read(ByteReader& reader) const final { return StoreValue(readValue(reader)); }

protected:
    virtual void writeValue(ByteWriter& writer, const T& value) const = 0;
    virtual T readValue(ByteReader& reader) const = 0;
};

class AdapterRegistry {
public:
    // Fails for a type id outside 0..223, or a type id or C++ type already taken.
    void registerAdapter(std::shared_ptr<const TypeAdapter> adapter);
    const TypeAdapter* forTypeId(int typeId) const;
    // The encoder of a registered value; null for the kinds the format carries itself and for
    // values of a type nobody registered.
    const TypeAdapter* forValue(const StoreValue& value) const;
    bool isRegistered(int typeId) const { return forTypeId(typeId) != nullptr; }

private:
    std::array<std::shared_ptr<const TypeAdapter>, 224> byTypeId_{};
    std::unordered_map<std::type_index, const TypeAdapter*> byType_;
};

// The fields of a record as its encoder writes them: a count byte, then for each field its number
// and its value as a tagged value (none for an absent optional).
class RecordFieldWriter {
public:
    RecordFieldWriter(ByteWriter& writer, uint8_t fieldCount) : w_(writer) { w_.writeByte(fieldCount); }
    template <class T>
    void field(uint8_t number, const T& value) {
        w_.writeByte(number);
        w_.writeValue(StoreValue(value));
    }
    template <class T>
    void field(uint8_t number, const std::optional<T>& value) {
        w_.writeByte(number);
        w_.writeValue(value ? StoreValue(*value) : StoreValue());
    }
    // Written as a text, or none; the bytes are the ones it was read from when it is undecoded.
    void field(uint8_t number, const LongText& value);

private:
    ByteWriter& w_;
};

// The fields of one stored record, by field number, read in full before the record is built: they
// may come in any order, a number given twice keeps its last value, and numbers the record does not
// know are ignored. There are no defaults: a required field that is missing, none or of another type
// makes the record undecodable.
class RecordFieldReader {
public:
    RecordFieldReader(ByteReader& reader, const char* recordName);

    template <class T>
    T required(int number, const char* field) {
        Slot* slot = find(number);
        if (!slot || !holds<T>(*slot)) fail(field);
        return take<T>(*slot);
    }

    template <class T>
    std::optional<T> optional(int number, const char* field) {
        Slot* slot = find(number);
        if (!slot || (!slot->isText() && slot->value.isNull())) return std::nullopt;
        if (!holds<T>(*slot)) fail(field);
        return take<T>(*slot);
    }

    // A text field kept undecoded; none when it is absent or none, unless it is `required`.
    LongText longText(int number, const char* field, bool required = false);

private:
    // A field's value; a text is kept as its checked UTF-8 bytes until the record says what it wants.
    struct Slot {
        StoreValue value;
        const char* text = nullptr;
        qsizetype textSize = -1;
        bool isText() const { return textSize >= 0; }
    };
    template <class T>
    static bool holds(const Slot& slot) {
        if constexpr (std::is_same_v<T, QString>)
            return slot.isText();
        else
            return !slot.isText() && slot.value.is<T>();
    }
    template <class T>
    T take(Slot& slot) {
        if constexpr (std::is_same_v<T, QString>)
            return reader_.text(slot.text, slot.textSize);
        else if constexpr (StoreKind<T>)
            return std::move(std::get<T>(slot.value.v));
        else
            return *slot.value.as<T>();
    }
    Slot* find(int number) { return slots_[size_t(number)] < 0 ? nullptr : &values_[size_t(slots_[size_t(number)])]; }
    [[noreturn]] void fail(const char* field) const;

    ByteReader& reader_;
    const char* recordName_;
    std::array<int16_t, 256> slots_;
    std::vector<Slot> values_;
};

// A readable name for the type held by a value, for error messages.
QString storeValueTypeName(const StoreValue& value);

}  // namespace corvanta

