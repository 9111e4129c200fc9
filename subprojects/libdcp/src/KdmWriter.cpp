// Kdm::Save: the unsigned extra-theatre message with one RSA-OAEP key block per content key, all addressed to
// the one certificate of the save options.
#include <LibDcp/Kdm.h>

#include <CppUtils/DCinema/DCinemaUtils.h>
#include <CppUtils/OpenSsl/OpenSslException.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <LibDcp/PendingFile.h>
#include <LibDcp/Utils.h>
#include <LibDcp/WStrs.h>
#include <LibDcp/XmlDocumentWriter.h>
#include <LibDcp/XmlNamespaces.h>

#include "KdmKeyBlock.h"
#include "KdmTexts.h"
#include "SecureBuffer.h"

#include <xercesc/dom/DOMElement.hpp>

#include <openssl/rsa.h>

#include <sstream>
#include <stdexcept>

namespace Orvane::LibDcp {

using CppUtils::IoErrorException;
using CppUtils::StringUtils;
using CppUtils::DCinema::DCinemaUtils;
using CppUtils::OpenSsl::OpenSslUtils;
using xercesc::DOMElement;

namespace {

// Sets the xmlns attribute (either "xmlns" or a prefixed "xmlns:" name) in the XMLNS namespace, so
// the prefix is bound for the element's subtree. Both texts are converted from UTF-8 to the UTF-16
// strings the DOM API takes.
void _DeclareNamespace(DOMElement* element, const char* attributeName, const char* uri)
{
    const std::u16string name = Utils::FromUtf8(attributeName);
    const std::u16string value = Utils::FromUtf8(uri);
    element->setAttributeNS(WStrs::GetInstance().XMLNS_URI, name.c_str(), value.c_str());
}

// Each branch in this file that tests this treats any standard other than SMPTE as Interop.
bool _IsSmpte(const Kdm& kdm)
{
    return kdm.standard == DcpStandard::Smpte;
}

// Writes the certificate's issuer distinguished name and serial number under a new element of the
// given name. Both the Signer and the Recipient use it, so both name the same certificate.
void _AppendIssuerSerial(DOMElement* parent, const char* name, X509* certificate)
{
    DOMElement* element = Utils::AppendElement(parent, name);
    Utils::AppendTextElement(element, "ds:X509IssuerName",
                             OpenSslUtils::GetDnFromX509Name(X509_get_issuer_name(certificate)));
    Utils::AppendTextElement(element, "ds:X509SerialNumber", OpenSslUtils::GetX509SerialNumber(certificate));
}

// For Interop each key is a bare KeyId URN. For SMPTE each key becomes a TypedKeyId holding the
// key type label and its scope. For example, an MDEK key gets the MDEK scope constant, and every
// other type gets the SMPTE key-type scope.
void _AppendKeyIdList(DOMElement* data, const Kdm& kdm)
{
    DOMElement* keyIdList = Utils::AppendElement(data, "KeyIdList");
    for (const Kdm::Key& key : kdm.keys) {
        if (!_IsSmpte(kdm)) {
            Utils::AppendTextElement(keyIdList, "KeyId", key.id.ToUrn());
            continue;
        }
        const char* label = nullptr;
        // The label lookup's library exception is rethrown as std::runtime_error, which Save
        // catches as std::exception and reports as an IoErrorException.
        try {
            label = Kdm::GetKeyTypeLabel(key.type);
        } catch (const CppUtils::OrvaneException& e) {
            throw std::runtime_error(e.what());
        }
        DOMElement* typedKeyId = Utils::AppendElement(keyIdList, "TypedKeyId");
        DOMElement* keyType = Utils::AppendTextElement(typedKeyId, "KeyType", label);
        Utils::SetAttribute(keyType, "scope",
                      key.type == Kdm::Key::Type::MDEK ? KdmTexts::DOLBY_KEY_TYPE_SCOPE : KdmTexts::SMPTE_MESSAGE_TYPE);
        Utils::AppendTextElement(typedKeyId, "KeyId", key.id.ToUrn());
    }
}

// Children are appended in this fixed sequence: the recipient, the playlist id, the title, the
// optional authenticator, the validity window, the SMPTE device list, the key ids and the SMPTE
// forensic flags. The recipient is taken from the same certificate the key blocks are encrypted
// to.
void _AppendKdmData(DOMElement* data, const Kdm& kdm, X509* certificate)
{
    DOMElement* recipient = Utils::AppendElement(data, "Recipient");
    _AppendIssuerSerial(recipient, "X509IssuerSerial", certificate);
    Utils::AppendTextElement(recipient, "X509SubjectName",
                             OpenSslUtils::GetDnFromX509Name(X509_get_subject_name(certificate)));
    Utils::AppendTextElement(data, "CompositionPlaylistId", kdm.compositionPlaylistId.ToUrn());
    Utils::AppendUserTextElement(data, "ContentTitleText", kdm.contentTitleText);
    if (kdm.contentAuthenticator) {
        Utils::AppendTextElement(data, "ContentAuthenticator", *kdm.contentAuthenticator);
    }
    Utils::AppendTextElement(data, "ContentKeysNotValidBefore", kdm.contentKeysNotValidBefore.GetIso8601String(false));
    Utils::AppendTextElement(data, "ContentKeysNotValidAfter", kdm.contentKeysNotValidAfter.GetIso8601String(false));
    if (_IsSmpte(kdm)) {
        const Kdm::AuthorizedDeviceInformation& devices = kdm.authorizedDeviceInfo;
        DOMElement* deviceInfo = Utils::AppendElement(data, "AuthorizedDeviceInfo");
        Utils::AppendTextElement(deviceInfo, "DeviceListIdentifier", devices.deviceListIdentifier.ToUrn());
        if (devices.deviceListDescription) {
            Utils::AppendUserTextElement(deviceInfo, "DeviceListDescription", *devices.deviceListDescription);
        }
        DOMElement* deviceList = Utils::AppendElement(deviceInfo, "DeviceList");
        // An empty thumbprint list still writes an empty DeviceList element.
        for (const std::string& thumbprint : devices.certificateThumbprints) {
            Utils::AppendTextElement(deviceList, "CertificateThumbprint", thumbprint);
        }
    }
    _AppendKeyIdList(data, kdm);
    // Interop never gets a flag list. SMPTE gets one only when there is at least one flag, so an
    // empty ForensicMarkFlagList is never written.
    if (_IsSmpte(kdm) && !kdm.forensicMarkFlags.empty()) {
        DOMElement* flagList = Utils::AppendElement(data, "ForensicMarkFlagList");
        for (const std::string& flag : kdm.forensicMarkFlags) {
            Utils::AppendTextElement(flagList, "ForensicMarkFlag", flag);
        }
    }
}

void _AppendAuthenticatedPublic(DOMElement* root, const Kdm& kdm, X509* certificate)
{
    // The Id attribute gives this element a fixed identifier, "ID_AuthenticatedPublic", the same
    // in every message.
    DOMElement* element = Utils::AppendElement(root, "AuthenticatedPublic");
    Utils::SetAttribute(element, "Id", "ID_AuthenticatedPublic");
    Utils::AppendTextElement(element, "MessageId", kdm.messageId.ToUrn());
    Utils::AppendTextElement(element, "MessageType",
                             _IsSmpte(kdm) ? KdmTexts::SMPTE_MESSAGE_TYPE : XmlNamespaces::INTEROP_KDM);
    if (kdm.annotationText) {
        Utils::AppendUserTextElement(element, "AnnotationText", *kdm.annotationText);
    }
    Utils::AppendTextElement(element, "IssueDate", kdm.issueDate.GetIso8601String(false));
    // The Signer is the issuer and serial of the recipient certificate, the only certificate the
    // save options supply.
    _AppendIssuerSerial(element, "Signer", certificate);
    DOMElement* requiredExtensions = Utils::AppendElement(element, "RequiredExtensions");
    DOMElement* data = requiredExtensions;
    // For SMPTE the KDM data sits in KDMRequiredExtensions, which declares the SMPTE KDM namespace
    // as its default and rebinds ds. For Interop the data goes directly into RequiredExtensions.
    if (_IsSmpte(kdm)) {
        data = Utils::AppendElement(requiredExtensions, "KDMRequiredExtensions");
        _DeclareNamespace(data, "xmlns", XmlNamespaces::SMPTE_KDM);
        _DeclareNamespace(data, "xmlns:ds", XmlNamespaces::XMLDSIG);
    }
    _AppendKdmData(data, kdm, certificate);
    // NonCriticalExtensions is always written, and it is always empty.
    Utils::AppendElement(element, "NonCriticalExtensions");
}

// RSA-OAEP (SHA-1, MGF1) encryption of one key block; the result is the 256 bytes of an RSA-2048 key.
std::string _EncryptKeyBlock(const SecureBuffer& block, std::size_t length, RSA* publicKey)
{
    // The output buffer is RSA_size bytes, the modulus length, which is the size
    // RSA_public_encrypt writes.
    std::vector<unsigned char> cipher(static_cast<std::size_t>(RSA_size(publicKey)));
    const int cipherLength = RSA_public_encrypt(static_cast<int>(length), block.Data(), cipher.data(), publicKey,
                                                RSA_PKCS1_OAEP_PADDING);
    // -1 is OpenSSL's failure return from RSA_public_encrypt.
    if (cipherLength == -1) {
        throw CppUtils::OpenSsl::OpenSslException("CipherValue encryption failed.");
    }
    // A key of any other modulus size is refused; a 4096-bit key, for example, yields 512 bytes.
    if (cipherLength != static_cast<int>(KdmKeyBlock::ENCRYPTED_SIZE)) {
        throw std::runtime_error("Length of ciphertext is not 256 bytes");
    }
    const std::string text = OpenSslUtils::Base64Encode(cipher.data(), KdmKeyBlock::ENCRYPTED_SIZE, true);
    // An empty encoding is taken as a Base64 failure.
    if (text.empty()) {
        throw std::runtime_error("Base64 Encoding of cipher data failed");
    }
    return text;
}

// Writes one EncryptedKey per entry of kdm.keys, in the same order as the KeyIdList, each with the
// RSA-OAEP method and its CipherValue.
void _AppendAuthenticatedPrivate(DOMElement* root, const Kdm& kdm, X509* certificate)
{
    DOMElement* element = Utils::AppendElement(root, "AuthenticatedPrivate");
    Utils::SetAttribute(element, "Id", "ID_AuthenticatedPrivate");

    // The public key and the thumbprint are taken from the certificate once and shared by every
    // block.
    CppUtils::OpenSsl::RsaPtr publicKey = OpenSslUtils::GetRsaPublicKeyFromX509(certificate);
    const std::vector<std::uint8_t> thumbprint = DCinemaUtils::GetCertThumbprintBytes(certificate);
    // The thumbprint size is checked before any block is built, so a mismatch fails before
    // anything is encrypted.
    if (thumbprint.size() != KdmKeyBlock::THUMBPRINT_SIZE) {
        throw std::runtime_error("Length of certificate thumbprint mismatched with the standard.");
    }
    // The plaintext length depends on the standard. Only that many leading bytes of each block
    // buffer are encrypted.
    const std::size_t blockSize = KdmKeyBlock::GetSize(kdm.standard);
    for (const Kdm::Key& key : kdm.keys) {
        DOMElement* encryptedKey = Utils::AppendElement(element, "enc:EncryptedKey");
        DOMElement* method = Utils::AppendElement(encryptedKey, "enc:EncryptionMethod");
        Utils::SetAttribute(method, "Algorithm", KdmTexts::RSA_OAEP_ALGORITHM);
        DOMElement* cipherData = Utils::AppendElement(encryptedKey, "enc:CipherData");

        // The buffer is allocated at the ciphertext size; Build fills it from the key, the KDM and
        // the thumbprint.
        SecureBuffer block(KdmKeyBlock::ENCRYPTED_SIZE);
        KdmKeyBlock::Build(block.Data(), kdm, key, thumbprint);
        Utils::AppendTextElement(cipherData, "enc:CipherValue", _EncryptKeyBlock(block, blockSize, publicKey.get()));
    }
}

// The root DCinemaSecurityMessage takes the SMPTE ETM or Interop KDM default namespace, plus the
// ds and enc prefixes that the prefixed element names rely on. The public part is appended before
// the private part, and the document is serialized into a string.
std::string _WriteDocument(const Kdm& kdm, X509* certificate)
{
    XmlDocumentWriter writer("DCinemaSecurityMessage");
    writer.DeclareNamespace("xmlns", _IsSmpte(kdm) ? XmlNamespaces::SMPTE_ETM : XmlNamespaces::INTEROP_KDM);
    writer.DeclareNamespace("xmlns:ds", XmlNamespaces::XMLDSIG);
    writer.DeclareNamespace("xmlns:enc", XmlNamespaces::XMLENC);
    _AppendAuthenticatedPublic(writer.Root(), kdm, certificate);
    _AppendAuthenticatedPrivate(writer.Root(), kdm, certificate);
    std::ostringstream text;
    writer.Write(text);
    return text.str();
}

} // namespace

// Runs in two stages, building the text and then writing it. A failure in either stage is reported
// as an IoErrorException starting "Failed to save KDM XML file".
void Kdm::Save(std::ostream& stream, const SaveOptions& options) const
{
    std::string text;
    try {
        // A null certificate is refused before anything is built.
        if (options.recipientCertificate == nullptr) {
            throw std::invalid_argument("Recipient certificate can not be NULL");
        }
        // The whole text is built first, so a failure leaves the stream untouched.
        text = _WriteDocument(*this, options.recipientCertificate);
    } catch (const std::exception& e) {
        throw IoErrorException(StringUtils::FormatString("Failed to save KDM XML file: %s", e.what()));
    }
    try {
        // Failure is detected through the stream state. If the stream has exceptions enabled,
        // write may throw on its own, and that is reported the same way.
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!stream) {
            throw std::ios_base::failure("writing the KDM text failed");
        }
    } catch (const std::exception& e) {
        throw IoErrorException(StringUtils::FormatString("Failed to save KDM XML file: %s", e.what()));
    }
}

void Kdm::Save(const std::string& path, const SaveOptions& options) const
{
    // The callback receives the stream that PendingFile::Save supplies; the open-failure message
    // format is passed along with it.
    PendingFile::Save(path, "Failed to open KDM XML file: %s", [&](std::ostream& stream) { Save(stream, options); });
}

} // namespace Orvane::LibDcp
