#include "StoreVariants.h"

namespace Orvane::StandIn {

bool StoreVariants::SetNumberFormat(const std::string& name) {
    if (name == "integer") {
        _numberFormat = NumberFormat::Integer;
    } else if (name == "decimal") {
        _numberFormat = NumberFormat::Decimal;
    } else if (name == "exponent") {
        _numberFormat = NumberFormat::Exponent;
    } else {
        return false;
    }
    return true;
}

std::string StoreVariants::Number(std::uint64_t value) const {
    std::string digits = std::to_string(value);
    switch (_numberFormat.load()) {
    case NumberFormat::Integer:
        return digits;
    case NumberFormat::Decimal:
        return digits + ".0";
    case NumberFormat::Exponent:
        break;
    }
    // d.ddde<n>, exact: trailing zeros of the digits go into the exponent.
    size_t exponent = digits.size() - 1;
    size_t last = digits.find_last_not_of('0');
    std::string mantissa = last == std::string::npos ? "0" : digits.substr(0, last + 1);
    if (mantissa.size() > 1) {
        mantissa.insert(1, ".");
    }
    return mantissa + "e" + std::to_string(value == 0 ? 0 : exponent);
}

void StoreVariants::SetChunkAddressesExpire(bool expire) { _chunkAddressesExpire = expire; }

bool StoreVariants::TakeExpiredPut(const std::string& uploadId, const std::string& assetId, std::uint64_t index) {
    if (!_chunkAddressesExpire) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // The key joins upload, asset and chunk index, and insert succeeds once per key. The set is
    // never cleared, so a chunk refused once is not refused again, even after the switch is turned
    // off and on.
    return _expiredPuts.insert(uploadId + "/" + assetId + "/" + std::to_string(index)).second;
}

} // namespace Orvane::StandIn
