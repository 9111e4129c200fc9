#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace Orvane::StandIn {

// Ways a real store may answer that the clients must take, switched on by the tests:
//   number format: how the numbers of the store's replies are written (asset list, chunk list, UDT endpoint);
//   expiring chunk addresses: the first PUT to each listed chunk is refused with 403, as a pre-signed address
//   that expired before it was used; the chunk stays listed and takes a later PUT.
class StoreVariants {
public:
    enum class NumberFormat { Integer, Decimal, Exponent };

    // "integer" (65536), "decimal" (65536.0) or "exponent" (6.5536e4); false for another name.
    bool SetNumberFormat(const std::string& name);
    // The number as the store currently writes it.
    std::string Number(std::uint64_t value) const;

    void SetChunkAddressesExpire(bool expire);
    // True when this PUT of the chunk is to be refused as expired (its first one while the switch is on).
    bool TakeExpiredPut(const std::string& uploadId, const std::string& assetId, std::uint64_t index);

private:
    std::atomic<NumberFormat> _numberFormat{NumberFormat::Integer};
    std::atomic<bool> _chunkAddressesExpire{false};
    std::mutex _mutex;
    std::set<std::string> _expiredPuts;
};

} // namespace Orvane::StandIn
