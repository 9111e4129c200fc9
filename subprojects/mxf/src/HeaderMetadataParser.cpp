/*
 * Turns the flat list of local sets from a header partition into a HeaderMetadata tree. _Builder
 * indexes sets by InstanceUID, starts at the Preface and follows strong references through content
 * storage, packages, tracks, sequences, components and descriptors. It marks each set it consumes,
 * and whatever is left over ends up in unknownSets. _SetView decodes the properties of one set by
 * local tag or UL and records which it has read, so Finish can keep the rest as otherProperties. A
 * strong reference that names no set raises a BadFormat MxfException and is never skipped.
 */
#include "Mxf/HeaderMetadataParser.h"

#include "Mxf/Klv.h"
#include "Mxf/MxfException.h"

#include <map>
#include <set>

namespace Orvane::Mxf {

namespace {

// Reads the properties of one set by tag or UL and hands the rest to otherProperties.
class _SetView {
public:
    // _used runs parallel to properties, and every Get that finds a property marks its entry.
    explicit _SetView(const LocalSet& set) : _set(set), _used(set.properties.size(), false) {}

    // Returns the first property with this tag, or null. A later duplicate of the tag stays
    // unmarked and ends up in otherProperties.
    const Bytes* Get(std::uint16_t tag)
    {
        for (std::size_t i = 0; i < _set.properties.size(); ++i)
            if (_set.properties[i].localTag == tag) {
                _used[i] = true;
                return &_set.properties[i].value;
            }
        return nullptr;
    }

    const Bytes* Get(const Ul& ul)
    {
        for (std::size_t i = 0; i < _set.properties.size(); ++i) {
            const auto& property = _set.properties[i];
            // Only properties that carry a UL are compared, and their version byte is ignored.
            if (!property.ul.IsNil() && property.ul.MatchesIgnoringVersion(ul)) {
                _used[i] = true;
                return &property.value;
            }
        }
        return nullptr;
    }

    template <typename Key>
    std::optional<std::uint64_t> Unsigned(Key key)
    {
        const Bytes* value = Get(key);
        if (!value) return std::nullopt;
        // Values are big-endian and 1 to 8 bytes long, so bytes 01 02 read as 258. Empty or longer
        // values throw rather than being cut down.
        if (value->empty() || value->size() > 8) _Bad(key);
        std::uint64_t result = 0;
        for (auto b : *value) result = result << 8 | b;
        return result;
    }

    template <typename Key>
    std::optional<std::int64_t> Signed(Key key)
    {
        const Bytes* value = Get(key);
        if (!value) return std::nullopt;
        if (value->empty() || value->size() > 8) _Bad(key);
        // Starting from all ones when the top bit is set extends the sign, so bytes FF FE read as
        // -2.
        std::uint64_t result = (value->front() & 0x80) ? ~std::uint64_t(0) : 0;
        for (auto b : *value) result = result << 8 | b;
        return static_cast<std::int64_t>(result);
    }

    template <typename Key, typename T>
    void Read(Key key, T& out)
    {
        // An absent property leaves out untouched, so the defaults set by callers survive. A
        // present value is narrowed to T by the cast.
        if (auto value = Unsigned(key)) out = static_cast<T>(*value);
    }

    template <typename Key>
    void ReadUid(Key key, Uid& out)
    {
        if (const Bytes* value = Get(key)) out = ByteReader(*value).ReadUid();
    }

    template <typename Key>
    void ReadUl(Key key, Ul& out)
    {
        if (const Bytes* value = Get(key)) out = ByteReader(*value).ReadUl();
    }

    template <typename Key>
    void ReadUmid(Key key, Umid& out)
    {
        if (const Bytes* value = Get(key)) out = ByteReader(*value).ReadUmid();
    }

    template <typename Key>
    void ReadRational(Key key, Rational& out)
    {
        if (const Bytes* value = Get(key)) out = ByteReader(*value).ReadRational();
    }

    // A rate (edit rate, sample rate): both numbers must be positive when the property is there.
    template <typename Key>
    void ReadRate(Key key, Rational& out)
    {
        const Bytes* value = Get(key);
        if (!value) return;
        Rational rate = ByteReader(*value).ReadRational();
        // A zero or negative part, such as 24/0, is rejected, and the message names both the
        // property and the set.
        if (rate.numerator <= 0 || rate.denominator <= 0)
            throw MxfException(ResultCode::BadFormat, "Rate " + std::to_string(rate.numerator) + "/" +
                                                          std::to_string(rate.denominator) + " of property " +
                                                          _Name(key) + " in set " + _set.key.ToString());
        out = rate;
    }

    template <typename Key>
    void ReadTimestamp(Key key, Timestamp& out)
    {
        if (const Bytes* value = Get(key)) out = ByteReader(*value).ReadTimestamp();
    }

    template <typename Key>
    void ReadVersion(Key key, ProductVersion& out)
    {
        if (const Bytes* value = Get(key)) out = ByteReader(*value).ReadProductVersion();
    }

    template <typename Key>
    std::optional<std::string> String(Key key)
    {
        const Bytes* value = Get(key);
        if (!value) return std::nullopt;
        return MxfString::FromUtf16Be(value->data(), value->size());
    }

    template <typename Key>
    void ReadString(Key key, std::string& out)
    {
        if (auto value = String(key)) out = *value;
    }

    template <typename Key>
    std::vector<Uid> Uids(Key key)
    {
        const Bytes* value = Get(key);
        if (!value) return {};
        return Batch::ReadUids(value->data(), value->size());
    }

    template <typename Key>
    std::vector<Ul> Uls(Key key)
    {
        const Bytes* value = Get(key);
        if (!value) return {};
        // Some writers store an empty batch as a bare count.
        if (value->size() < 8) return {};
        return Batch::ReadUls(value->data(), value->size());
    }

    // Fills InstanceUID and GenerationUID and keeps every property not read so far.
    void Finish(MetadataSet& out)
    {
        // Every set type gets InstanceUID and GenerationUID here without its parser asking for
        // them. Finish must come after the parser's own reads, because any property not yet marked
        // is copied out as an other property.
        ReadUid(std::uint16_t(0x3c0a), out.instanceUid);
        if (const Bytes* value = Get(std::uint16_t(0x0102))) out.generationUid = ByteReader(*value).ReadUid();
        for (std::size_t i = 0; i < _set.properties.size(); ++i)
            if (!_used[i]) out.otherProperties.push_back(_set.properties[i]);
    }

private:
    // Tags print in decimal, so tag 0x3c0a appears as 15370 in messages.
    static std::string _Name(std::uint16_t tag) { return std::to_string(tag); }
    static std::string _Name(const Ul& ul) { return ul.ToString(); }

    template <typename Key>
    [[noreturn]] void _Bad(Key key) const
    {
        throw MxfException(ResultCode::BadFormat, "Bad size of property " + _Name(key) + " in set " +
                                                      _set.key.ToString());
    }

    const LocalSet& _set;
    std::vector<bool> _used;
};

// Set kinds are compared with the version byte ignored, so one key covers every version of a set.
bool _Is(const LocalSet& set, const Ul& key) { return set.key.MatchesIgnoringVersion(key); }

// Properties missing from the set leave the matching Identification fields at their defaults.
Identification _ParseIdentification(const LocalSet& set)
{
    _SetView view(set);
    Identification out;
    view.ReadUid(std::uint16_t(0x3c09), out.thisGenerationUid);
    view.ReadString(std::uint16_t(0x3c01), out.companyName);
    view.ReadString(std::uint16_t(0x3c02), out.productName);
    view.ReadVersion(std::uint16_t(0x3c03), out.productVersion);
    view.ReadString(std::uint16_t(0x3c04), out.versionString);
    view.ReadUid(std::uint16_t(0x3c05), out.productUid);
    view.ReadTimestamp(std::uint16_t(0x3c06), out.modificationDate);
    view.ReadVersion(std::uint16_t(0x3c07), out.toolkitVersion);
    view.ReadString(std::uint16_t(0x3c08), out.platform);
    view.Finish(out);
    return out;
}

Preface _ParsePreface(const LocalSet& set)
{
    _SetView view(set);
    Preface out;
    view.ReadTimestamp(std::uint16_t(0x3b02), out.lastModifiedDate);
    view.Read(std::uint16_t(0x3b05), out.version);
    if (auto value = view.Unsigned(std::uint16_t(0x3b07))) out.objectModelVersion = static_cast<std::uint32_t>(*value);
    view.ReadUid(std::uint16_t(0x3b08), out.primaryPackage);
    out.identifications = view.Uids(std::uint16_t(0x3b06));
    view.ReadUid(std::uint16_t(0x3b03), out.contentStorage);
    view.ReadUl(std::uint16_t(0x3b09), out.operationalPattern);
    out.essenceContainers = view.Uls(std::uint16_t(0x3b0a));
    out.dmSchemes = view.Uls(std::uint16_t(0x3b0b));
    view.Finish(out);
    return out;
}

// _sets is held by reference, so the caller's vector must outlive the builder.
class _Builder {
public:
    // Sets with a nil InstanceUID are not indexed and cannot be reached by reference. When two
    // sets share a UID, emplace keeps the first.
    explicit _Builder(const std::vector<LocalSet>& sets) : _sets(sets)
    {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            Uid uid = sets[i].InstanceUid();
            if (!uid.IsNil()) _byUid.emplace(uid, i);
        }
    }

    // Step order matters. Essence container data is parsed before packages so the file package can
    // be chosen. The source package and its descriptor are taken before the scans that gather
    // unreferenced sub-descriptors and leftovers.
    HeaderMetadata Build()
    {
        HeaderMetadata out;
        // Only the first Preface is parsed as the Preface.
        std::size_t prefaceIndex = _FindFirst(Uls::PREFACE);
        if (prefaceIndex == NONE) throw MxfException(ResultCode::BadFormat, "Header metadata without a Preface");
        out.preface = _ParsePreface(_Take(prefaceIndex));

        // Identifications in file order (the Preface lists them oldest first as well).
        for (const auto& uid : out.preface.identifications) _Require(uid, "Identifications", Uls::PREFACE);
        // Every Identification set is parsed in file order, whether the Preface lists it or not.
        for (std::size_t i = 0; i < _sets.size(); ++i)
            if (_Is(_sets[i], Uls::IDENTIFICATION)) out.identifications.push_back(_ParseIdentification(_Take(i)));

        // A nil ContentStorage reference is allowed, but a non-nil one must name some set.
        if (!out.preface.contentStorage.IsNil()) _Require(out.preface.contentStorage, "ContentStorage", Uls::PREFACE);
        // If the reference names no content storage set (it is nil or points at a set of another
        // kind), the first ContentStorage in the file is used.
        std::size_t storageIndex = _Lookup(out.preface.contentStorage, Uls::CONTENT_STORAGE);
        if (storageIndex == NONE) storageIndex = _FindFirst(Uls::CONTENT_STORAGE);
        if (storageIndex != NONE) {
            _SetView view(_Take(storageIndex));
            out.contentStorage.packages = view.Uids(std::uint16_t(0x1901));
            out.contentStorage.essenceContainerData = view.Uids(std::uint16_t(0x1902));
            view.Finish(out.contentStorage);
            for (const auto& uid : out.contentStorage.packages) _Require(uid, "Packages", Uls::CONTENT_STORAGE);
            for (const auto& uid : out.contentStorage.essenceContainerData)
                _Require(uid, "EssenceContainerData", Uls::CONTENT_STORAGE);
        }

        // Every EssenceContainerData set is parsed, listed in content storage or not, before
        // packages look up their linked UIDs.
        for (std::size_t i = 0; i < _sets.size(); ++i) {
            if (!_Is(_sets[i], Uls::ESSENCE_CONTAINER_DATA)) continue;
            _SetView view(_Take(i));
            EssenceContainerData data;
            view.ReadUmid(std::uint16_t(0x2701), data.linkedPackageUid);
            view.Read(std::uint16_t(0x3f06), data.indexSid);
            view.Read(std::uint16_t(0x3f07), data.bodySid);
            view.Finish(data);
            out.essenceContainerData.push_back(data);
        }

        // Packages are parsed in file order. The first material package is kept, and later ones
        // are parsed, marked taken and dropped.
        for (std::size_t i = 0; i < _sets.size(); ++i) {
            bool material = _Is(_sets[i], Uls::MATERIAL_PACKAGE);
            bool source = _Is(_sets[i], Uls::SOURCE_PACKAGE);
            if (!material && !source) continue;
            Package package = _ParsePackage(_Take(i), source);
            if (material && !out.materialPackage) {
                out.materialPackage = std::move(package);
            } else if (source) {
                // The file package is the one the essence container data links to; else the first.
                bool linked = false;
                for (const auto& data : out.essenceContainerData)
                    if (data.linkedPackageUid == package.packageUid) linked = true;
                // Example: with source packages A then B, and B linked, A is kept first and then
                // replaced by B. An unlinked C after them does not replace B. If several are
                // linked, the last linked one wins.
                if (!out.sourcePackage || linked) out.sourcePackage = std::move(package);
            }
        }

        // Only the chosen source package's descriptor is parsed, and it must exist when
        // referenced.
        if (out.sourcePackage && !out.sourcePackage->descriptor.IsNil()) {
            std::size_t index = _Require(out.sourcePackage->descriptor, "Descriptor", Uls::SOURCE_PACKAGE);
            out.descriptor = _ParseDescriptor(_Take(index));
        }
        if (out.descriptor) {
            for (const auto& uid : out.descriptor->subDescriptors) {
                // Each listed sub-descriptor must exist, and a failure names the descriptor's set
                // key as the owner.
                std::size_t index = _Require(uid, "SubDescriptors", out.descriptor->setKey);
                // A sub-descriptor listed twice is added only once.
                if (!_taken.count(index)) _AddSubDescriptor(out, _Take(index));
            }
        }
        // Sub-descriptors nobody references are still part of the file's description.
        for (std::size_t i = 0; i < _sets.size(); ++i) {
            if (_taken.count(i)) continue;
            // A stereoscopic sub-descriptor has no parser of its own, so _AddSubDescriptor keeps
            // it as an OtherSubDescriptor.
            if (_Is(_sets[i], Uls::JPEG2000_SUB_DESCRIPTOR) || _Is(_sets[i], Uls::TIMED_TEXT_RESOURCE_SUB_DESCRIPTOR) ||
                _Is(_sets[i], Uls::STEREOSCOPIC_SUB_DESCRIPTOR))
                _AddSubDescriptor(out, _Take(i));
        }

        // Only the first untaken cryptographic framework and the first context are parsed, and
        // later ones end up in unknownSets.
        for (std::size_t i = 0; i < _sets.size(); ++i) {
            if (_taken.count(i)) continue;
            if (_Is(_sets[i], Uls::CRYPTOGRAPHIC_FRAMEWORK) && !out.cryptographicFramework) {
                _SetView view(_Take(i));
                CryptographicFramework framework;
                view.ReadUid(Uls::PROP_CONTEXT_SR, framework.contextSr);
                view.Finish(framework);
                // The referenced context must exist, but whether it is a CryptographicContext is
                // not checked.
                if (!framework.contextSr.IsNil()) _Require(framework.contextSr, "ContextSR", Uls::CRYPTOGRAPHIC_FRAMEWORK);
                out.cryptographicFramework = framework;
            } else if (_Is(_sets[i], Uls::CRYPTOGRAPHIC_CONTEXT) && !out.cryptographicContext) {
                _SetView view(_Take(i));
                CryptographicContext context;
                view.ReadUid(Uls::PROP_CONTEXT_ID, context.contextId);
                view.ReadUl(Uls::PROP_SOURCE_ESSENCE_CONTAINER, context.sourceEssenceContainer);
                view.ReadUl(Uls::PROP_CIPHER_ALGORITHM, context.cipherAlgorithm);
                view.ReadUl(Uls::PROP_MIC_ALGORITHM, context.micAlgorithm);
                view.ReadUid(Uls::PROP_CRYPTOGRAPHIC_KEY_ID, context.cryptographicKeyId);
                view.Finish(context);
                out.cryptographicContext = context;
            }
        }

        // Every set that no step took is kept whole, so the header's content is still reachable.
        for (std::size_t i = 0; i < _sets.size(); ++i)
            if (!_taken.count(i)) out.unknownSets.push_back(UnknownSet{_sets[i]});
        return out;
    }

private:
    // The largest size_t, which never indexes a set, marks "not found".
    static constexpr std::size_t NONE = ~std::size_t(0);

    std::size_t _FindFirst(const Ul& key) const
    {
        for (std::size_t i = 0; i < _sets.size(); ++i)
            if (_Is(_sets[i], key)) return i;
        return NONE;
    }

    // Finds a set of any kind by InstanceUID. The two-argument form also requires the given set
    // key and otherwise returns NONE.
    std::size_t _Lookup(const Uid& uid) const
    {
        auto found = _byUid.find(uid);
        return found == _byUid.end() ? NONE : found->second;
    }

    std::size_t _Lookup(const Uid& uid, const Ul& key) const
    {
        std::size_t index = _Lookup(uid);
        return index != NONE && _Is(_sets[index], key) ? index : NONE;
    }

    // A strong reference must name a set of the file: one that points at nothing means the file is damaged
    // (a set lost or its key changed), and reading on would silently drop what the set describes.
    std::size_t _Require(const Uid& uid, const char* reference, const Ul& owner) const
    {
        std::size_t index = _Lookup(uid);
        if (index == NONE)
            throw MxfException(ResultCode::BadFormat, std::string("Strong reference ") + reference + " of set " +
                                                          owner.ToString() + " points at missing set " + uid.ToString());
        return index;
    }

    const LocalSet& _Take(std::size_t index)
    {
        // A set referenced twice is taken and parsed twice, because _taken only records that it
        // was used.
        _taken.insert(index);
        return _sets[index];
    }

    Package _ParsePackage(const LocalSet& set, bool source)
    {
        _SetView view(set);
        Package package;
        package.isSourcePackage = source;
        view.ReadUmid(std::uint16_t(0x4401), package.packageUid);
        package.name = view.String(std::uint16_t(0x4402));
        view.ReadTimestamp(std::uint16_t(0x4405), package.packageCreationDate);
        view.ReadTimestamp(std::uint16_t(0x4404), package.packageModifiedDate);
        view.ReadUid(std::uint16_t(0x4701), package.descriptor);
        // Track UIDs are collected before Finish and followed afterwards, so the package's own
        // leftover properties are settled first.
        std::vector<Uid> tracks = view.Uids(std::uint16_t(0x4403));
        view.Finish(package);
        // Every listed track must exist. A reference to a set that is neither a timeline nor a
        // static track is skipped, and that set is not taken.
        for (const auto& uid : tracks) {
            std::size_t index = _Require(uid, "Tracks", set.key);
            bool timeline = _Is(_sets[index], Uls::TIMELINE_TRACK);
            bool isStatic = _Is(_sets[index], Uls::STATIC_TRACK);
            if (!timeline && !isStatic) continue;
            package.tracks.push_back(_ParseTrack(_Take(index), isStatic));
        }
        return package;
    }

    Track _ParseTrack(const LocalSet& set, bool isStatic)
    {
        _SetView view(set);
        Track track;
        track.isStatic = isStatic;
        view.Read(std::uint16_t(0x4801), track.trackId);
        view.Read(std::uint16_t(0x4804), track.trackNumber);
        track.trackName = view.String(std::uint16_t(0x4802));
        view.ReadRate(std::uint16_t(0x4b01), track.editRate);
        if (auto origin = view.Signed(std::uint16_t(0x4b02))) track.origin = *origin;
        view.ReadUid(std::uint16_t(0x4803), track.sequenceUid);
        view.Finish(track);
        // A nil sequence reference leaves the default Sequence. A reference to a set of another
        // kind passes _Require but is not parsed.
        if (!track.sequenceUid.IsNil()) _Require(track.sequenceUid, "Sequence", set.key);
        std::size_t index = _Lookup(track.sequenceUid, Uls::SEQUENCE);
        if (index != NONE) track.sequence = _ParseSequence(_Take(index));
        return track;
    }

    Sequence _ParseSequence(const LocalSet& set)
    {
        _SetView view(set);
        Sequence sequence;
        view.ReadUl(std::uint16_t(0x0201), sequence.dataDefinition);
        sequence.duration = view.Signed(std::uint16_t(0x0202));
        std::vector<Uid> components = view.Uids(std::uint16_t(0x1001));
        view.Finish(sequence);
        for (const auto& uid : components)
            sequence.components.push_back(_ParseComponent(_Take(_Require(uid, "StructuralComponents", set.key))));
        return sequence;
    }

    Component _ParseComponent(const LocalSet& set)
    {
        _SetView view(set);
        Component component;
        component.setKey = set.key;
        // Component kinds that are not recognised are kept as Other, with only the shared data
        // definition and duration read.
        if (_Is(set, Uls::SOURCE_CLIP)) component.type = Component::Type::SourceClip;
        else if (_Is(set, Uls::TIMECODE_COMPONENT)) component.type = Component::Type::Timecode;
        else if (_Is(set, Uls::DM_SEGMENT)) component.type = Component::Type::DmSegment;
        else component.type = Component::Type::Other;
        view.ReadUl(std::uint16_t(0x0201), component.dataDefinition);
        component.duration = view.Signed(std::uint16_t(0x0202));
        switch (component.type) {
        case Component::Type::SourceClip:
            if (auto value = view.Signed(std::uint16_t(0x1201))) component.startPosition = *value;
            view.ReadUmid(std::uint16_t(0x1101), component.sourcePackageId);
            view.Read(std::uint16_t(0x1102), component.sourceTrackId);
            break;
        case Component::Type::Timecode:
            if (auto value = view.Signed(std::uint16_t(0x1501))) component.startTimecode = *value;
            view.Read(std::uint16_t(0x1502), component.roundedTimecodeBase);
            // Any nonzero value counts as drop frame.
            if (auto value = view.Unsigned(std::uint16_t(0x1503))) component.dropFrame = *value != 0;
            break;
        case Component::Type::DmSegment:
            component.eventStartPosition = view.Signed(std::uint16_t(0x0601));
            component.eventComment = view.String(std::uint16_t(0x0602));
            view.ReadUid(std::uint16_t(0x6101), component.dmFramework);
            if (!component.dmFramework.IsNil()) _Require(component.dmFramework, "DMFramework", set.key);
            break;
        case Component::Type::Other: break;
        }
        view.Finish(component);
        return component;
    }

    EssenceDescriptor _ParseDescriptor(const LocalSet& set)
    {
        _SetView view(set);
        EssenceDescriptor d;
        d.setKey = set.key;
        using Type = EssenceDescriptor::Type;
        // The first matching key decides the type, and three DC data keys all map to DCData.
        if (_Is(set, Uls::RGBA_DESCRIPTOR)) d.type = Type::Rgba;
        else if (_Is(set, Uls::CDCI_DESCRIPTOR)) d.type = Type::Cdci;
        else if (_Is(set, Uls::MPEG2_VIDEO_DESCRIPTOR)) d.type = Type::Mpeg2Video;
        else if (_Is(set, Uls::WAVE_AUDIO_DESCRIPTOR)) d.type = Type::WaveAudio;
        else if (_Is(set, Uls::GENERIC_SOUND_DESCRIPTOR)) d.type = Type::GenericSound;
        else if (_Is(set, Uls::TIMED_TEXT_DESCRIPTOR)) d.type = Type::TimedText;
        else if (_Is(set, Uls::DC_DATA_DESCRIPTOR) || _Is(set, Uls::PRIVATE_DC_DATA_DESCRIPTOR) ||
                 _Is(set, Uls::LEGACY_DC_DATA_DESCRIPTOR))
            d.type = Type::DCData;
        else d.type = Type::Other;

        d.subDescriptors = view.Uids(Uls::PROP_SUB_DESCRIPTORS);
        view.Read(std::uint16_t(0x3006), d.linkedTrackId);
        view.ReadRate(std::uint16_t(0x3001), d.sampleRate);
        if (auto value = view.Signed(std::uint16_t(0x3002))) d.containerDuration = *value;
        // A negative ContainerDuration is rejected, while an absent one leaves the field as
        // constructed.
        if (d.containerDuration < 0)
            throw MxfException(ResultCode::BadFormat, "ContainerDuration " + std::to_string(d.containerDuration) +
                                                          " in set " + set.key.ToString());
        view.ReadUl(std::uint16_t(0x3004), d.essenceContainer);
        if (const Bytes* value = view.Get(std::uint16_t(0x3005))) d.codec = ByteReader(*value).ReadUl();
        // Picture and sound properties are read only when the descriptor's type calls for them.
        // Otherwise they stay unmarked and land in otherProperties.
        if (d.IsPicture()) {
            if (auto value = view.Unsigned(std::uint16_t(0x320c))) d.frameLayout = static_cast<std::uint8_t>(*value);
            view.Read(std::uint16_t(0x3203), d.storedWidth);
            view.Read(std::uint16_t(0x3202), d.storedHeight);
            view.ReadRational(std::uint16_t(0x320e), d.aspectRatio);
            view.ReadUl(std::uint16_t(0x3201), d.pictureEssenceCoding);
        }
        if (d.IsSound()) {
            view.ReadRate(std::uint16_t(0x3d03), d.audioSamplingRate);
            if (auto value = view.Unsigned(std::uint16_t(0x3d02))) d.locked = *value != 0;
            view.Read(std::uint16_t(0x3d07), d.channelCount);
            view.Read(std::uint16_t(0x3d01), d.quantizationBits);
            view.Read(std::uint16_t(0x3d0a), d.blockAlign);
            view.Read(std::uint16_t(0x3d09), d.averageBytesPerSecond);
            if (const Bytes* value = view.Get(std::uint16_t(0x3d32))) d.channelAssignment = ByteReader(*value).ReadUl();
        }
        if (d.type == Type::DCData)
            if (const Bytes* value = view.Get(std::uint16_t(0x3e01))) d.dataEssenceCoding = ByteReader(*value).ReadUl();
        if (d.type == Type::TimedText) {
            view.ReadUid(Uls::PROP_RESOURCE_ID, d.resourceId);
            view.ReadString(Uls::PROP_UCS_ENCODING, d.ucsEncoding);
            view.ReadString(Uls::PROP_NAMESPACE_URI, d.namespaceUri);
            d.rfc5646LanguageTagList = view.String(Uls::PROP_RFC5646_LANGUAGE_TAG_LIST);
        }
        view.Finish(d);
        return d;
    }

    void _AddSubDescriptor(HeaderMetadata& out, const LocalSet& set)
    {
        _SetView view(set);
        // Only the first JPEG 2000 sub-descriptor is parsed as such. A second one falls to the
        // last branch and is kept as an OtherSubDescriptor.
        if (_Is(set, Uls::JPEG2000_SUB_DESCRIPTOR) && !out.jpeg2000SubDescriptor) {
            Jpeg2000SubDescriptor j;
            view.Read(Uls::PROP_J2K_RSIZE, j.rsize);
            view.Read(Uls::PROP_J2K_XSIZE, j.xsize);
            view.Read(Uls::PROP_J2K_YSIZE, j.ysize);
            view.Read(Uls::PROP_J2K_XOSIZE, j.xOsize);
            view.Read(Uls::PROP_J2K_YOSIZE, j.yOsize);
            view.Read(Uls::PROP_J2K_XTSIZE, j.xTsize);
            view.Read(Uls::PROP_J2K_YTSIZE, j.yTsize);
            view.Read(Uls::PROP_J2K_XTOSIZE, j.xTOsize);
            view.Read(Uls::PROP_J2K_YTOSIZE, j.yTOsize);
            view.Read(Uls::PROP_J2K_CSIZE, j.csize);
            // Component sizing, coding style and quantization defaults are kept as raw bytes.
            if (const Bytes* value = view.Get(Uls::PROP_J2K_PICTURE_COMPONENT_SIZING)) j.pictureComponentSizing = *value;
            if (const Bytes* value = view.Get(Uls::PROP_J2K_CODING_STYLE_DEFAULT)) j.codingStyleDefault = *value;
            if (const Bytes* value = view.Get(Uls::PROP_J2K_QUANTIZATION_DEFAULT)) j.quantizationDefault = *value;
            view.Finish(j);
            out.jpeg2000SubDescriptor = j;
        } else if (_Is(set, Uls::TIMED_TEXT_RESOURCE_SUB_DESCRIPTOR)) {
            TimedTextResourceSubDescriptor r;
            view.ReadUid(Uls::PROP_ANCILLARY_RESOURCE_ID, r.ancillaryResourceId);
            view.ReadString(Uls::PROP_MIME_MEDIA_TYPE, r.mimeMediaType);
            // The stream ID comes from tag 0x3f07, else from the BodySID UL, else from the legacy
            // UL. Only the first one found is read, so any others stay in otherProperties.
            if (auto value = view.Unsigned(std::uint16_t(0x3f07))) r.essenceStreamId = static_cast<std::uint32_t>(*value);
            else if (auto byUl = view.Unsigned(Uls::PROP_BODY_SID)) r.essenceStreamId = static_cast<std::uint32_t>(*byUl);
            else view.Read(Uls::LEGACY_PROP_ESSENCE_STREAM_ID, r.essenceStreamId);
            view.Finish(r);
            out.timedTextResources.push_back(r);
        } else {
            OtherSubDescriptor other;
            other.setKey = set.key;
            view.Finish(other);
            out.otherSubDescriptors.push_back(other);
        }
    }

    const std::vector<LocalSet>& _sets;
    // Maps each non-nil InstanceUID to its set's index in _sets.
    std::map<Uid, std::size_t> _byUid;
    // Indices of sets already consumed, which the later scans skip and which decide what becomes
    // unknownSets.
    std::set<std::size_t> _taken;
};

} // namespace

// Each call builds a fresh _Builder, so no state carries over from one parse to the next.
HeaderMetadata ParseHeaderMetadata(const std::vector<LocalSet>& sets) { return _Builder(sets).Build(); }

} // namespace Orvane::Mxf
