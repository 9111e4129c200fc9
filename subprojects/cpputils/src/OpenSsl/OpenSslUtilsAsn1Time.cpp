/*
 * Turns an ASN.1 UTCTime or GeneralizedTime into "YYYY-MM-DDThh:mm:ss" followed by the zone as
 * given. The fixed digit fields are checked to be digits and then copied two at a time with
 * separators inserted. The field values themselves are not range-checked.
 */
#include <CppUtils/OpenSsl/OpenSslUtils.h>

#include <CppUtils/Assertion.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

namespace Orvane::CppUtils::OpenSsl {

namespace {

bool _AreDigits(const unsigned char* text, int from, int count)
{
    // The caller ensures from + count does not exceed the string length.
    for (int i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

} // namespace

std::string OpenSslUtils::GetDateTimeStrFromAsn1Time(const ASN1_TIME* asn1Time)
{
    ORVANE_ASSERT(asn1Time != NULL);
    const int type = ASN1_STRING_type(asn1Time);
    if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME)
        throw OrvaneException(StringUtils::FormatString("Unsupported ASN1 time type %d", type));

    const int length = ASN1_STRING_length(asn1Time);
    const unsigned char* text = ASN1_STRING_get0_data(asn1Time);
    const auto unsupported = [type, length]() {
        return OrvaneException(
            StringUtils::FormatString("Unsupported ASN1 time(type: %d, length: %d)", type, length));
    };

    // YYMMDDhhmmss or YYYYMMDDhhmmss, then the zone.
    const int digits = type == V_ASN1_UTCTIME ? 12 : 14;
    // The length must cover every digit plus at least one more character, so reading text[pos]
    // below stays in range.
    if (!text || length < digits + 1 || !_AreDigits(text, 0, digits))
        throw unsupported();

    std::string result;
    int pos = 0;
    if (type == V_ASN1_UTCTIME) {
        // Only the first digit decides the century. Example: "491231235959Z" becomes
        // "2049-12-31T23:59:59Z" and "500101000000Z" becomes "1950-01-01T00:00:00Z".
        result += text[0] > '4' ? "19" : "20";
        result.append(reinterpret_cast<const char*>(text), 2);
        pos = 2;
    } else {
        result.append(reinterpret_cast<const char*>(text), 4);
        pos = 4;
    }
    const auto take = [&](char separator) {
        result += separator;
        result.append(reinterpret_cast<const char*>(text + pos), 2);
        pos += 2;
    };
    take('-');
    take('-');
    take('T');
    take(':');
    take(':');

    const char zone = static_cast<char>(text[pos]);
    if (zone == '+' || zone == '-') {
        // Example: "+0530" becomes "+05:30".
        if (length < pos + 5 || !_AreDigits(text, pos + 1, 4))
            throw unsupported();
        result += zone;
        result.append(reinterpret_cast<const char*>(text + pos + 1), 2);
        result += ':';
        result.append(reinterpret_cast<const char*>(text + pos + 3), 2);
    } else if (zone != '\0') {
        result += zone;
    }
    return result;
}

} // namespace Orvane::CppUtils::OpenSsl
