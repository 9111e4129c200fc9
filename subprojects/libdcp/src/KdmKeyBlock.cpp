/*
 * Lays out the plaintext of a KDM key block field by field at fixed offsets. The SMPTE and Interop
 * layouts differ only in a four-byte key type that SMPTE puts before the key id, which shifts
 * every later field by four. The Get helpers give the size, offsets and structure ID per standard;
 * Build writes every field in place, and the KDM reader takes a decrypted block apart with the
 * same helpers, so writing and reading share one layout.
 */
#include "KdmKeyBlock.h"

#include <CppUtils/OrvaneException.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Orvane::LibDcp {

namespace {

// f1dc1244-6016-9a0e-85bc-300642f866ab, the ST 430-1 key-block structure ID.
const std::uint8_t SMPTE_STRUCTURE_ID[KdmKeyBlock::STRUCTURE_ID_SIZE] = {
    0xf1, 0xdc, 0x12, 0x44, 0x60, 0x16, 0x9a, 0x0e, 0x85, 0xbc, 0x30, 0x06, 0x42, 0xf8, 0x66, 0xab};
const std::uint8_t INTEROP_STRUCTURE_ID[KdmKeyBlock::STRUCTURE_ID_SIZE] = {
    0x01, 0x01, 0x00, 0x00, 0x97, 0x83, 0xaf, 0x89, 0xbc, 0x5a, 0xe7, 0xe9, 0x12, 0x3a, 0xbe, 0x52};

void _CopyDate(std::uint8_t* target, const CppUtils::DateTime& date, const char* lengthMessage)
{
    const std::string text = date.GetIso8601String(false);
    if (text.size() != KdmKeyBlock::DATE_SIZE) {
        throw std::runtime_error(lengthMessage);
    }
    std::memcpy(target, text.data(), KdmKeyBlock::DATE_SIZE);
}

} // namespace

std::size_t KdmKeyBlock::GetSize(DcpStandard standard)
{
    return standard == DcpStandard::Smpte ? SMPTE_SIZE : INTEROP_SIZE;
}

const std::uint8_t* KdmKeyBlock::GetStructureId(DcpStandard standard)
{
    return standard == DcpStandard::Smpte ? SMPTE_STRUCTURE_ID : INTEROP_STRUCTURE_ID;
}

std::size_t KdmKeyBlock::GetKeyIdOffset(DcpStandard standard)
{
    // E.g. SMPTE puts the key id at 52 + 4 = 56, the dates at 72 and 97 and the content key at
    // 122; Interop puts the key id at 52 and the content key at 118.
    return standard == DcpStandard::Smpte ? KEY_TYPE_OFFSET + KEY_TYPE_SIZE : KEY_TYPE_OFFSET;
}

void KdmKeyBlock::Build(std::uint8_t* block, const Kdm& kdm, const Kdm::Key& key,
                        const std::vector<std::uint8_t>& thumbprint)
{
    const DcpStandard standard = kdm.standard;
    std::memcpy(block, GetStructureId(standard), STRUCTURE_ID_SIZE);
    std::memcpy(block + THUMBPRINT_OFFSET, thumbprint.data(), THUMBPRINT_SIZE);
    std::memcpy(block + CPL_ID_OFFSET, kdm.compositionPlaylistId.GetBytes(), CppUtils::Uuid::BYTE_SIZE);
    if (standard == DcpStandard::Smpte) {
        const char* label = nullptr;
        // Rethrown as std::runtime_error so that Build throws only standard exceptions, as its
        // declaration states.
        try {
            label = Kdm::GetKeyTypeLabel(key.type);
        } catch (const CppUtils::OrvaneException& e) {
            throw std::runtime_error(e.what());
        }
        std::memcpy(block + KEY_TYPE_OFFSET, label, KEY_TYPE_SIZE);
    }
    std::memcpy(block + GetKeyIdOffset(standard), key.id.GetBytes(), CppUtils::Uuid::BYTE_SIZE);
    _CopyDate(block + GetNotValidBeforeOffset(standard), kdm.contentKeysNotValidBefore,
              "length of Not valid befoe mismatch with the standard");
    _CopyDate(block + GetNotValidAfterOffset(standard), kdm.contentKeysNotValidAfter,
              "length of Not valid after mismatch with the standard");
    std::memcpy(block + GetContentKeyOffset(standard), key.key.data(), Kdm::Key::KEY_SIZE);
}

} // namespace Orvane::LibDcp
