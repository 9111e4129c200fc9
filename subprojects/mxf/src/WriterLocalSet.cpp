/*
 * Builds header-metadata local sets as lists of tagged properties and turns them into KLV bytes: a
 * primer pack mapping each local tag to its UL, then each set as tag, length and value triples
 * under the set's key. Also writes bare KLV headers and fill items of an exact byte count.
 */
#include "WriterLocalSet.h"

#include "WriterError.h"
#include "WriterStaticTags.h"

#include "Mxf/Klv.h"

namespace Orvane::Mxf {

namespace {

void _AppendSet(Bytes& out, const LocalSet& set, const Primer& primer)
{
    Bytes body;
    ByteWriter writer(body);
    for (const RawProperty& property : set.properties) {
        // Local lengths are two bytes, so a value over 65535 bytes cannot be written and throws.
        if (property.value.size() > 0xFFFF)
            ThrowWriterError(ResultCode::InvalidParameter,
                             "Header metadata property too long in set " + set.key.ToString());
        // A dynamic property must already be in the primer; FindTag's result is dereferenced
        // without a check.
        writer.U16(property.localTag != 0 ? property.localTag : *primer.FindTag(property.ul));
        writer.U16(static_cast<std::uint16_t>(property.value.size()));
        writer.WriteBytes(property.value);
    }
    const Bytes klv = WriterKlv(set.key, body);
    out.insert(out.end(), klv.begin(), klv.end());
}

} // namespace

void WriterAddStatic(LocalSet& set, std::uint16_t tag, Bytes value)
{
    const Ul* ul = WriterStaticTagUl(tag);
    // Throws InvalidParameter for a tag not in the static table, before anything is added.
    if (!ul)
        ThrowWriterError(ResultCode::InvalidParameter, "No UL known for local tag " + std::to_string(tag));
    set.properties.push_back(RawProperty{tag, *ul, std::move(value)});
}

void WriterAddDynamic(LocalSet& set, const Ul& ul, Bytes value)
{
    set.properties.push_back(RawProperty{0, ul, std::move(value)});
}

RawProperty* WriterFindTag(LocalSet& set, std::uint16_t tag)
{
    for (RawProperty& property : set.properties) {
        if (property.localTag == tag)
            return &property;
    }
    return nullptr;
}

Bytes WriterSerializeHeaderMetadata(const std::vector<LocalSet>& sets)
{
    // Static tags first, so that no dynamic number collides with one of them.
    Primer primer;
    for (const LocalSet& set : sets) {
        for (const RawProperty& property : set.properties) {
            if (property.localTag != 0)
                primer.Add(property.localTag, property.ul);
        }
    }
    for (const LocalSet& set : sets) {
        for (const RawProperty& property : set.properties) {
            if (property.localTag == 0)
                primer.AddDynamic(property.ul);
        }
    }
    Bytes out = WriterKlv(Uls::PRIMER_PACK, primer.Encode());
    for (const LocalSet& set : sets)
        _AppendSet(out, set, primer);
    return out;
}

Bytes WriterSerializeLocalSet(const LocalSet& set)
{
    Bytes out;
    // With an empty primer, only properties with static tags can be written this way.
    _AppendSet(out, set, Primer());
    return out;
}

Bytes WriterKlvHeader(const Ul& key, std::uint64_t size)
{
    Bytes out(key.bytes.begin(), key.bytes.end());
    Ber::AppendLength(out, size);
    return out;
}

Bytes WriterKlv(const Ul& key, const Bytes& value)
{
    Bytes out = WriterKlvHeader(key, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes WriterFillItem(std::uint64_t size)
{
    if (size < WRITER_MIN_FILL_SIZE)
        ThrowWriterError(ResultCode::InvalidParameter, "Fill item too small");
    // Four length bytes when they can hold the rest, else nine.
    const std::size_t width = size - WRITER_MIN_FILL_SIZE <= Ber::MaxLengthForWidth(4) ? 4 : 9;
    Bytes out(Uls::FILL.bytes.begin(), Uls::FILL.bytes.end());
    Ber::AppendLength(out, size - 16 - width, width);
    // Pads the value with zero bytes so the item is exactly `size` long.
    out.resize(size, 0);
    return out;
}

} // namespace Orvane::Mxf
