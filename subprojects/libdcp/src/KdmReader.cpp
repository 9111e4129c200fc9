// Kdm::Load: optional signature check, schema validation, AuthenticatedPublic and, with the recipient's
// private key, the decrypted and checked key blocks of AuthenticatedPrivate.
#include <LibDcp/Kdm.h>

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StreamUtils.h>
#include <CppUtils/StringUtils.h>

#include <LibDcp/DocumentSize.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>
#include <LibDcp/XmlNamespaces.h>

#include <LibDcp/DocumentFile.h>
#include "KdmKeyBlock.h"
#include "KdmTexts.h"
#include "SecureBuffer.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

namespace Orvane::LibDcp {

using CppUtils::DateTime;
using CppUtils::InvalidOperationException;
using CppUtils::NotFoundException;
using CppUtils::OrvaneException;
using CppUtils::StreamUtils;
using CppUtils::StringUtils;
using CppUtils::Uuid;
using xercesc::DOMElement;

namespace {

// Texts for the optional first pass, which only checks that the document is well formed before its
// signature is verified; it lacks the validation-error text that VALIDATING_PASS_TEXTS ends with.
const XmlDocumentParser::Texts SIGNATURE_PASS_TEXTS = {
    "DCinemaSecurityMessage",
    "KDM",
    "An error occurred during KDM parsing : %s",
    "A DOM error occurred during KDM parsing : %s",
};

// Texts for the schema-validating pass that the fields are read from; the last one takes the
// parser's errors and fatal errors.
const XmlDocumentParser::Texts VALIDATING_PASS_TEXTS = {
    "DCinemaSecurityMessage",
    "KDM",
    "An error occurred during Kdm parsing : %s",
    "A DOM error occurred during Kdm parsing : %s",
    "Error occured in Kdm parsing. Errors = %s, FatalErrors = %s",
};

const char* const NO_DOCUMENT = "Kdm document element can not be NULL.";

// Short alias for Utils::GetRequiredChildElement, used for every mandatory child.
const DOMElement* _Required(const DOMElement* parent, const char* name)
{
    return Utils::GetRequiredChildElement(parent, name);
}

// A decimal integer of any length (certificate serial numbers often exceed 64 bits).
std::string _ReadSerialNumber(const DOMElement* element)
{
    // After trimming, an optional sign and then only digits are accepted, and the text is kept as
    // a string; e.g. "+123" and "-5" pass as written, while "", "+" and "12a" throw.
    const std::string text = Utils::TrimWhiteSpace(Utils::GetRequiredElementText(element));
    const std::size_t digitsFrom = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    const bool valid = text.size() > digitsFrom &&
                       std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digitsFrom), text.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
    if (!valid) {
        throw InvalidOperationException("Failed to convert string to integer");
    }
    return text;
}

Kdm::Key::Type _ReadKeyType(const DOMElement* element)
{
    const std::string label = Utils::GetRequiredElementText(element);
    // Tries each value from MDIK to FMAK against its label, so a label must match exactly and with
    // the same case; e.g. "MDAK" is accepted and "mdak" throws.
    for (std::int32_t value = static_cast<std::int32_t>(Kdm::Key::Type::MDIK);
         value <= static_cast<std::int32_t>(Kdm::Key::Type::FMAK); ++value) {
        const auto type = static_cast<Kdm::Key::Type>(value);
        if (label == Kdm::GetKeyTypeLabel(type)) {
            return type;
        }
    }
    throw OrvaneException(StringUtils::FormatString("Invalid key type '%s'", label.c_str()));
}

void _ReadRecipient(const DOMElement* data, Kdm::Recipient& recipient)
{
    const DOMElement* element = _Required(data, "Recipient");
    const DOMElement* issuerSerial = _Required(element, "X509IssuerSerial");
    recipient.issuerName = Utils::GetRequiredElementText(_Required(issuerSerial, "X509IssuerName"));
    recipient.serialNumber = _ReadSerialNumber(_Required(issuerSerial, "X509SerialNumber"));
    recipient.subjectName = Utils::GetRequiredElementText(_Required(element, "X509SubjectName"));
}

// Called only for SMPTE KDMs. Thumbprints and forensic mark flags are cleared before reading, so a
// reused Kdm holds only this document's values; an absent ForensicMarkFlagList leaves the flags
// empty.
void _ReadAuthorizedDevices(const DOMElement* data, Kdm& kdm)
{
    Kdm::AuthorizedDeviceInformation& devices = kdm.authorizedDeviceInfo;
    const DOMElement* element = _Required(data, "AuthorizedDeviceInfo");
    Utils::ParseUuidElement(_Required(element, "DeviceListIdentifier"), devices.deviceListIdentifier);
    if (const DOMElement* description = Utils::GetFirstChildElement(element, "DeviceListDescription")) {
        Utils::ParseUserTextElement(description, devices.deviceListDescription);
    }
    const DOMElement* deviceList = _Required(element, "DeviceList");
    devices.certificateThumbprints.clear();
    for (const DOMElement* thumbprint : Utils::GetChildElements(deviceList, "CertificateThumbprint")) {
        devices.certificateThumbprints.insert(Utils::GetRequiredElementText(thumbprint));
    }

    kdm.forensicMarkFlags.clear();
    if (const DOMElement* flagList = Utils::GetFirstChildElement(data, "ForensicMarkFlagList")) {
        for (const DOMElement* flag : Utils::GetChildElements(flagList, "ForensicMarkFlag")) {
            kdm.forensicMarkFlags.insert(Utils::GetRequiredElementText(flag));
        }
    }
}

// SMPTE lists TypedKeyId elements carrying a type and an id; Interop lists bare KeyId elements, so
// Interop keys keep the default type. Keys are rebuilt from scratch, and their content keys are
// filled later by _ReadAuthenticatedPrivate.
void _ReadKeyIds(const DOMElement* data, Kdm& kdm)
{
    const DOMElement* keyIdList = _Required(data, "KeyIdList");
    kdm.keys.clear();
    if (kdm.standard == DcpStandard::Smpte) {
        for (const DOMElement* typedKeyId : Utils::GetChildElements(keyIdList, "TypedKeyId")) {
            kdm.keys.emplace_back();
            Kdm::Key& key = kdm.keys.back();
            key.type = _ReadKeyType(_Required(typedKeyId, "KeyType"));
            Utils::ParseUuidElement(_Required(typedKeyId, "KeyId"), key.id);
        }
        return;
    }
    for (const DOMElement* keyId : Utils::GetChildElements(keyIdList, "KeyId")) {
        kdm.keys.emplace_back();
        Utils::ParseUuidElement(keyId, kdm.keys.back().id);
    }
}

void _ReadAuthenticatedPublic(const DOMElement* root, Kdm& kdm)
{
    const DOMElement* element = _Required(root, "AuthenticatedPublic");
    Utils::ParseUuidElement(_Required(element, "MessageId"), kdm.messageId);
    if (const DOMElement* annotation = Utils::GetFirstChildElement(element, "AnnotationText")) {
        Utils::ParseUserTextElement(annotation, kdm.annotationText);
    }
    Utils::ParseDateTimeElement(_Required(element, "IssueDate"), kdm.issueDate);

    const DOMElement* requiredExtensions = _Required(element, "RequiredExtensions");
    // Interop places the recipient, ids and dates directly under RequiredExtensions, while SMPTE
    // wraps them in KDMRequiredExtensions.
    const DOMElement* data = kdm.standard == DcpStandard::Smpte
                                 ? _Required(requiredExtensions, "KDMRequiredExtensions")
                                 : requiredExtensions;
    _ReadRecipient(data, kdm.recipient);
    Utils::ParseUuidElement(_Required(data, "CompositionPlaylistId"), kdm.compositionPlaylistId);
    Utils::ParseUserTextElement(_Required(data, "ContentTitleText"), kdm.contentTitleText);
    if (const DOMElement* authenticator = Utils::GetFirstChildElement(data, "ContentAuthenticator")) {
        kdm.contentAuthenticator = Utils::GetRequiredElementText(authenticator);
    }
    Utils::ParseDateTimeElement(_Required(data, "ContentKeysNotValidBefore"), kdm.contentKeysNotValidBefore);
    Utils::ParseDateTimeElement(_Required(data, "ContentKeysNotValidAfter"), kdm.contentKeysNotValidAfter);
    // The device list and the forensic mark flags exist only in the SMPTE layout; an Interop load
    // leaves those members as they were.
    if (kdm.standard == DcpStandard::Smpte) {
        _ReadAuthorizedDevices(data, kdm);
    }
    _ReadKeyIds(data, kdm);
}

std::vector<unsigned char> _DecodeCipherValue(const DOMElement* encryptedKey)
{
    const DOMElement* cipherData = _Required(encryptedKey, "CipherData");
    std::string text = Utils::GetRequiredElementText(_Required(cipherData, "CipherValue"));
    // Whitespace, including the line breaks of wrapped Base64, is stripped before decoding.
    text.erase(std::remove_if(text.begin(), text.end(), &Utils::IsWhiteSpace), text.end());
    std::vector<unsigned char> cipher;
    try {
        cipher = CppUtils::OpenSsl::OpenSslUtils::Base64Decode(text, true);
    } catch (const CppUtils::InvalidParameterException&) {
        cipher.clear(); // text that is not Base64 decodes to nothing
    }
    // An RSA-2048 ciphertext decodes to exactly 256 bytes; any other length, including the empty
    // result of text that is not Base64, throws before decryption.
    if (cipher.size() != KdmKeyBlock::ENCRYPTED_SIZE) {
        throw OrvaneException(StringUtils::FormatString("Base64 decode failed, decoded length %d bytes",
                                                        static_cast<int>(cipher.size())));
    }
    return cipher;
}

// Takes the DATE_SIZE characters at offset as a DateTime, to compare with the dates read from
// AuthenticatedPublic.
DateTime _ReadBlockDate(const SecureBuffer& block, std::size_t offset)
{
    return DateTime(std::string(reinterpret_cast<const char*>(block.Data() + offset), KdmKeyBlock::DATE_SIZE));
}

// Decrypts one key block, checks it against AuthenticatedPublic and stores its content key in the first key of
// its id that no block has filled yet (filled has one entry per key).
void _ReadKeyBlock(const DOMElement* encryptedKey, RSA* privateKey, Kdm& kdm, std::vector<bool>& filled)
{
    // Only the algorithm named by KdmTexts::RSA_OAEP_ALGORITHM is accepted; a missing Algorithm
    // attribute is refused the same way.
    const DOMElement* method = _Required(encryptedKey, "EncryptionMethod");
    const std::optional<std::string> algorithm = Utils::GetAttributeValue(method, "Algorithm");
    if (!algorithm || *algorithm != KdmTexts::RSA_OAEP_ALGORITHM) {
        throw OrvaneException("Encryption method has invalid algorithm");
    }
    const std::vector<unsigned char> cipher = _DecodeCipherValue(encryptedKey);

    // The output must hold a whole modulus, whatever the key's size.
    SecureBuffer block(std::max<std::size_t>(static_cast<std::size_t>(RSA_size(privateKey)), KdmKeyBlock::ENCRYPTED_SIZE));
    const int length = RSA_private_decrypt(static_cast<int>(cipher.size()), cipher.data(), block.Data(), privateKey,
                                           RSA_PKCS1_OAEP_PADDING);
    // A failed decryption returns a negative length. The OpenSSL error queue is cleared so its
    // entries do not surface in later calls, and the negative length then fails the size check
    // below.
    if (length < 0) {
        ERR_clear_error();
    }
    const DcpStandard standard = kdm.standard;
    // E.g. a SMPTE block must decrypt to 138 bytes and an Interop block to 134, so a block written
    // for the other standard fails here.
    if (length != static_cast<int>(KdmKeyBlock::GetSize(standard))) {
        throw OrvaneException(StringUtils::FormatString("Unsupported payload with length %d", length));
    }
    if (std::memcmp(block.Data(), KdmKeyBlock::GetStructureId(standard), KdmKeyBlock::STRUCTURE_ID_SIZE) != 0) {
        throw OrvaneException("invalid SignatureID in CipherValue");
    }
    // The CPL id comes from AuthenticatedPublic, which is why that section must be read before any
    // key block.
    if (Uuid(block.Data() + KdmKeyBlock::CPL_ID_OFFSET) != kdm.compositionPlaylistId) {
        throw OrvaneException("Cpl id mismatch in KDM.");
    }
    const Uuid keyId(block.Data() + KdmKeyBlock::GetKeyIdOffset(standard));
    // Both validity dates in the block must equal those read from AuthenticatedPublic.
    if (_ReadBlockDate(block, KdmKeyBlock::GetNotValidBeforeOffset(standard)) != kdm.contentKeysNotValidBefore) {
        throw OrvaneException("AuthenticatedPrivate NotValidBefore doesn't matched with AuthenticatedPublic.");
    }
    if (_ReadBlockDate(block, KdmKeyBlock::GetNotValidAfterOffset(standard)) != kdm.contentKeysNotValidAfter) {
        throw OrvaneException("AuthenticatedPrivate NotValidAfter doesn't matched with AuthenticatedPublic.");
    }
    const auto named = [&](const Kdm::Key& k) { return k.id == keyId; };
    if (std::none_of(kdm.keys.begin(), kdm.keys.end(), named)) {
        throw NotFoundException("The key id mismatch in KDM.");
    }
    // A second block for one key would leave another key without its content key, yet look like success.
    std::size_t index = 0;
    // Skips keys with other ids and keys already filled; e.g. with keys A, B, A, the first block
    // for A fills the first key, the second fills the third, and a third block for A throws below.
    while (index < kdm.keys.size() && (!named(kdm.keys[index]) || filled[index])) {
        ++index;
    }
    if (index == kdm.keys.size()) {
        throw OrvaneException(StringUtils::FormatString("More than one cipher block for the key id %s in KDM.",
                                                        keyId.ToString().c_str()));
    }
    std::memcpy(kdm.keys[index].key.data(), block.Data() + KdmKeyBlock::GetContentKeyOffset(standard),
                Kdm::Key::KEY_SIZE);
    filled[index] = true;
}

// Requires exactly one EncryptedKey per listed key id; since each block fills a different key or
// throws, a successful load gives every key its content key.
void _ReadAuthenticatedPrivate(const DOMElement* root, RSA* privateKey, Kdm& kdm)
{
    const DOMElement* element = _Required(root, "AuthenticatedPrivate");
    const std::vector<DOMElement*> encryptedKeys = Utils::GetChildElements(element, "EncryptedKey");
    if (encryptedKeys.size() != kdm.keys.size()) {
        throw OrvaneException("Number of cipher blocks mismatch with the key ids.");
    }
    // Blocks are matched to keys by identifier, not by position.
    std::vector<bool> filled(kdm.keys.size(), false);
    for (const DOMElement* encryptedKey : encryptedKeys) {
        _ReadKeyBlock(encryptedKey, privateKey, kdm, filled);
    }
}

// The document is parsed twice: an optional non-validating pass whose DOM is used only to verify
// the signature, then a validating pass whose DOM the fields are read from. A failure at any step
// throws, and the fields read up to that point stay in kdm.
void _Parse(const std::vector<std::uint8_t>& bytes, const Kdm::LoadOptions& options, Kdm& kdm)
{
    if (!options.skipSignatureVerification) {
        XmlDocumentParser parser(bytes, SIGNATURE_PASS_TEXTS);
        const xercesc::DOMDocument* document = parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane);
        if (document == nullptr) {
            throw OrvaneException(NO_DOCUMENT);
        }
        Utils::VerifyDigitalSignature(document, true);
    }
    XmlDocumentParser parser(bytes, VALIDATING_PASS_TEXTS);
    const xercesc::DOMDocument* document = parser.ParseValidating();
    if (document == nullptr) {
        throw OrvaneException(NO_DOCUMENT);
    }
    const DOMElement* root = document->getDocumentElement();
    if (root == nullptr) {
        throw OrvaneException("Kdm root element can not be NULL.");
    }
    // The root's namespace chooses the layout: the SMPTE ETM namespace means SMPTE and any other
    // means Interop. It is set before the sections are read, because every reader branches on it.
    kdm.standard = Utils::GetNamespaceUri(root) == XmlNamespaces::SMPTE_ETM ? DcpStandard::Smpte : DcpStandard::Interop;
    _ReadAuthenticatedPublic(root, kdm);
    // Without a private key, AuthenticatedPrivate is not read, and the keys keep no decrypted
    // content key from this document.
    if (options.recipientPrivateKey != nullptr) {
        _ReadAuthenticatedPrivate(root, options.recipientPrivateKey, kdm);
    }
    // Signer certificates are read whenever a Signature element is present, whether or not it was
    // verified.
    if (const DOMElement* signature = Utils::GetFirstChildElement(root, "Signature")) {
        Utils::ParseSignatureNode(signature, kdm.signerCertificates);
    }
}

} // namespace

void Kdm::Load(const std::string& path, const LoadOptions& options)
{
    // The file's bytes are handed to the callback, which parses them into this object; the format
    // text is used for open failures.
    DocumentFile::Load(path, "Failed to open Kdm XML file : %s",
                       [this, &options](const std::vector<std::uint8_t>& bytes) { _Parse(bytes, options, *this); });
}

void Kdm::Load(std::istream& stream, const LoadOptions& options)
{
    // The stream is rewound and refused before any byte is read if its measured size exceeds the
    // document limit.
    const std::vector<std::uint8_t> bytes = DocumentSize::ReadStream(stream, "KDM");
    _Parse(bytes, options, *this);
}

} // namespace Orvane::LibDcp
