#pragma once

#include <LibDcp/DcpStandard.h>
#include <LibDcp/Kdm.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvane::LibDcp {

// The plaintext of one KDM key block: structure ID, certificate thumbprint, CPL id, key type (SMPTE only),
// key id, the two validity dates as 25-character ISO 8601 texts and the content key.
class KdmKeyBlock {
public:
    static constexpr std::size_t STRUCTURE_ID_SIZE = 16;
    static constexpr std::size_t THUMBPRINT_SIZE = 20;
    static constexpr std::size_t KEY_TYPE_SIZE = 4;
    static constexpr std::size_t DATE_SIZE = 25;
    static constexpr std::size_t SMPTE_SIZE = 138;
    static constexpr std::size_t INTEROP_SIZE = 134;
    // An RSA-2048 ciphertext.
    static constexpr std::size_t ENCRYPTED_SIZE = 256;

    static constexpr std::size_t THUMBPRINT_OFFSET = 16;
    static constexpr std::size_t CPL_ID_OFFSET = 36;
    static constexpr std::size_t KEY_TYPE_OFFSET = 52;

    // Every value other than Smpte is the Interop layout.
    static std::size_t GetSize(DcpStandard standard);
    static const std::uint8_t* GetStructureId(DcpStandard standard);
    static std::size_t GetKeyIdOffset(DcpStandard standard);
    static std::size_t GetNotValidBeforeOffset(DcpStandard standard) { return GetKeyIdOffset(standard) + 16; }
    static std::size_t GetNotValidAfterOffset(DcpStandard standard) { return GetKeyIdOffset(standard) + 41; }
    static std::size_t GetContentKeyOffset(DcpStandard standard) { return GetKeyIdOffset(standard) + 66; }

    // Lays out the block of the key into block (at least GetSize(kdm.standard) bytes). Throws
    // std::runtime_error "Unsupported key type" (SMPTE) or one of the date-length texts.
    static void Build(std::uint8_t* block, const Kdm& kdm, const Kdm::Key& key,
                      const std::vector<std::uint8_t>& thumbprint);
};

} // namespace Orvane::LibDcp
