// Kdm model: construction, key lookup, key-type labels and forensic-mark flags.
#include <LibDcp/Kdm.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Orvane::LibDcp {

using CppUtils::NotFoundException;
using CppUtils::NotImplementedException;
using CppUtils::OrvaneException;
using CppUtils::Uuid;

namespace {

const char* const KEY_NOT_FOUND = "The given key id not found in the key list.";
// Indexed by the numeric value of Key::Type, so the order must follow the enum, which
// GetKeyTypeLabel and the reader's label lookup both rely on. Each label is exactly four
// characters, the size of the key-type field that a SMPTE key block copies from it.
const char* const KEY_TYPE_LABELS[] = {"MDIK", "MDAK", "MDSK", "MDEK", "FMIK", "FMAK"};
// Only channels in this range are written by SetForensicMarkFlags; reading accepts any channel up
// to LAST_NAMED_CHANNEL.
constexpr int FIRST_ABOVE_CHANNEL = 1;
constexpr int LAST_ABOVE_CHANNEL = 15;
// The flag's two digits name at most this channel.
constexpr int LAST_NAMED_CHANNEL = 99;

// compare clamps the compared length at the text's end, so a text shorter than the prefix simply
// fails to match.
bool _StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The channel the flag's text names after the prefix: decimal digits only, at most LAST_NAMED_CHANNEL.
std::int32_t _ReadChannel(const std::string& flag, std::size_t prefixLength)
{
    const std::string digits = flag.substr(prefixLength);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw CppUtils::InvalidParameterException(
            CppUtils::StringUtils::FormatString("Forensic mark flag %s does not end in a channel number", flag.c_str()));
    }
    std::int32_t channel = 0;
    for (const char digit : digits) {
        // Checked after each digit, so a long run of digits is refused before it can overflow;
        // e.g. "07" gives 7, and "100" throws at its third digit.
        channel = channel * 10 + (digit - '0');
        if (channel > LAST_NAMED_CHANNEL) {
            throw CppUtils::OutOfRangeException(CppUtils::StringUtils::FormatString(
                "Forensic mark flag %s names a channel above %d", flag.c_str(), LAST_NAMED_CHANNEL));
        }
    }
    return channel;
}

// Shared by both GetKey overloads and RemoveKey; Keys deduces constness, so the returned iterator
// matches the caller. Only the first key with the id is found.
template <typename Keys>
auto _FindKey(Keys& keys, const Uuid& id)
{
    const auto found = std::find_if(keys.begin(), keys.end(), [&](const Kdm::Key& key) { return key.id == id; });
    if (found == keys.end()) {
        throw NotFoundException(KEY_NOT_FOUND);
    }
    return found;
}

} // namespace

// Placed in the device list of a freshly generated KDM.
const char* const Kdm::AuthorizedDeviceInformation::ASSUME_TRUST_THUMBPRINT = "2jmj7l5rSw0yVb/vlWAYkK/YBwk=";

const char* const Kdm::PICTURE_DISABLE_FLAG = "http://www.smpte-ra.org/430-1/2006/KDM#mrkflg-picture-disable";
const char* const Kdm::AUDIO_DISABLE_FLAG = "http://www.smpte-ra.org/430-1/2006/KDM#mrkflg-audio-disable";
const char* const Kdm::ENHANCED_AUDIO_DISABLE_FLAG =
    "http://www.smpte-ra.org/430-1/2014/KDM#mrkflg-enhanced-audio-disable";
const char* const Kdm::AUDIO_DISABLE_ABOVE_CHANNEL_PREFIX =
    "http://www.dcimovies.com/430-1/2006/KDM#mrkflg-audio-disable-above-channel-";

// Wipes the content key when a Key is destroyed; OPENSSL_cleanse is not optimised away as a plain
// memset before release could be.
Kdm::Key::~Key()
{
    OPENSSL_cleanse(key.data(), key.size());
}

// Only a generated object gets a fresh device list id and this single thumbprint; otherwise the
// members keep their defaults.
Kdm::AuthorizedDeviceInformation::AuthorizedDeviceInformation(bool generate)
{
    if (generate) {
        deviceListIdentifier = Uuid::Generate();
        certificateThumbprints.insert(ASSUME_TRUST_THUMBPRINT);
    }
}

// The device information is built with the same flag, so one call decides whether every generated
// id is filled.
Kdm::Kdm(bool generate) : authorizedDeviceInfo(generate)
{
    if (generate) {
        messageId = Uuid::Generate();
    }
}

Kdm::Key& Kdm::GetKey(const Uuid& id)
{
    return *_FindKey(keys, id);
}

const Kdm::Key& Kdm::GetKey(const Uuid& id) const
{
    return *_FindKey(keys, id);
}

// Erases only the first key with the id; when none has it, NotFoundException is thrown and keys is
// unchanged.
void Kdm::RemoveKey(const Uuid& id)
{
    keys.erase(_FindKey(keys, id));
}

const char* Kdm::GetKeyTypeLabel(Key::Type type)
{
    const auto index = static_cast<std::int32_t>(type);
    // Any value outside the label table, such as an integer cast to Key::Type, throws rather than
    // reading past the array.
    if (index < 0 || index >= static_cast<std::int32_t>(sizeof(KEY_TYPE_LABELS) / sizeof(KEY_TYPE_LABELS[0]))) {
        throw OrvaneException("Unsupported key type");
    }
    return KEY_TYPE_LABELS[index];
}

Kdm::ForensicMarkFlags Kdm::GetForensicMarkFlags() const
{
    ForensicMarkFlags flags;
    flags.pictureDisable = forensicMarkFlags.count(PICTURE_DISABLE_FLAG) != 0;
    flags.enhAudioDisable = forensicMarkFlags.count(ENHANCED_AUDIO_DISABLE_FLAG) != 0;
    // audioDisableAboveChannel is 0 for the plain audio-disable flag, -1 for no audio flag, or
    // otherwise the named channel.
    flags.audioDisableAboveChannel = forensicMarkFlags.count(AUDIO_DISABLE_FLAG) != 0 ? 0 : -1;
    const std::size_t prefixLength = std::strlen(AUDIO_DISABLE_ABOVE_CHANNEL_PREFIX);
    // An above-channel flag overrides the plain one, and only the first found in iteration order
    // counts; e.g. a flag ending in "-08" gives 8, while one ending in letters throws
    // InvalidParameterException.
    for (const std::string& flag : forensicMarkFlags) {
        if (_StartsWith(flag, AUDIO_DISABLE_ABOVE_CHANNEL_PREFIX)) {
            flags.audioDisableAboveChannel = _ReadChannel(flag, prefixLength);
            break;
        }
    }
    return flags;
}

void Kdm::SetForensicMarkFlags(const ForensicMarkFlags& flags)
{
    auto apply = [this](bool present, const char* flag) {
        if (present) {
            forensicMarkFlags.insert(flag);
        } else {
            forensicMarkFlags.erase(flag);
        }
    };
    apply(flags.pictureDisable, PICTURE_DISABLE_FLAG);
    apply(flags.enhAudioDisable, ENHANCED_AUDIO_DISABLE_FLAG);
    // Only 0 writes the plain audio-disable flag; any other value removes it.
    apply(flags.audioDisableAboveChannel == 0, AUDIO_DISABLE_FLAG);
    // Every existing above-channel flag is dropped first, so at most one remains. This match finds
    // the prefix anywhere in the text, whereas GetForensicMarkFlags matches it only at the start.
    for (auto it = forensicMarkFlags.begin(); it != forensicMarkFlags.end();) {
        if (it->find(AUDIO_DISABLE_ABOVE_CHANNEL_PREFIX) != std::string::npos) {
            it = forensicMarkFlags.erase(it);
        } else {
            ++it;
        }
    }
    // Values outside 1 to 15, including -1 and 0, add no above-channel flag; e.g. 5 is written as
    // the prefix followed by "05".
    if (flags.audioDisableAboveChannel >= FIRST_ABOVE_CHANNEL && flags.audioDisableAboveChannel <= LAST_ABOVE_CHANNEL) {
        forensicMarkFlags.insert(std::string(AUDIO_DISABLE_ABOVE_CHANNEL_PREFIX) +
                                 CppUtils::StringUtils::FormatString("%02d", flags.audioDisableAboveChannel));
    }
}

void Kdm::UpdateTimeZone(int /*offset*/)
{
    throw NotImplementedException("This api yet to be implemented.");
}

void Kdm::Validate(std::vector<ValidationError>& /*errors*/) const
{
    throw NotImplementedException("Validation yet to be implemented.");
}

} // namespace Orvane::LibDcp
