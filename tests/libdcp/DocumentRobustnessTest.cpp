// Damaged documents fail with the library's own exceptions: never a crash, never an XML-library exception.
#include <LibDcp/AssetMap.h>
#include <LibDcp/Pkl.h>
#include <LibDcp/VolIndex.h>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OrvaneException.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

using namespace Orvane::LibDcp;
using Orvane::Test::SharedPath;

namespace {

// Applies one of four random damages. Case 0 overwrites one byte with any byte value. Case 1
// erases up to 39 characters, clipped at the end. Case 2 copies up to 59 characters from one
// random position to another. The default overwrites one byte with one of the 11 markup characters
// in the literal, breaking tags, entities and quotes.
std::string _Mutate(std::string text, std::mt19937& random)
{
    std::uniform_int_distribution<std::size_t> position(0, text.size() - 1);
    switch (random() % 4) {
    case 0:
        text[position(random)] = static_cast<char>(random() % 256);
        break;
    case 1: {
        const std::size_t at = position(random);
        text.erase(at, std::min<std::size_t>(random() % 40, text.size() - at));
        break;
    }
    case 2: {
        const std::size_t at = position(random);
        text.insert(position(random), text.substr(at, random() % 60));
        break;
    }
    default:
        text[position(random)] = "<>&\"'/=!?[]"[random() % 11];
        break;
    }
    return text;
}

void _Survives(const char* fixture, const std::function<void(std::istream&)>& load)
{
    const std::string original = Orvane::CppUtils::FileSystemUtils::ReadAllText(SharedPath(fixture));
    // A fixed seed makes the 150 mutations the same on every run, so a failure reported by its
    // mutation number can be reproduced.
    std::mt19937 random(20261212);
    for (int i = 0; i < 150; ++i) {
        // Two damages per try, and each try starts again from the undamaged fixture.
        const std::string text = _Mutate(_Mutate(original, random), random);
        std::istringstream in(text);
        try {
            load(in);
        } catch (const Orvane::CppUtils::OrvaneException&) {
        } catch (const std::exception& e) {
            // An exception derived from OrvaneException counts as surviving; any other standard
            // exception is reported with its mutation number.
            ADD_FAILURE() << fixture << " mutation " << i << ": " << e.what();
        }
    }
}

} // namespace

TEST(DocumentRobustnessTest, DamagedAssetMaps)
{
    _Survives("fixtures/dcp/interop-signed/ASSETMAP", [](std::istream& in) { AssetMap().Load(in); });
    _Survives("fixtures/dcp/smpte-plain/ASSETMAP.xml", [](std::istream& in) { AssetMap().Load(in); });
}

TEST(DocumentRobustnessTest, DamagedSignedPkls)
{
    _Survives("fixtures/dcp/interop-signed/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml", [](std::istream& in) { Pkl().Load(in); });
    // The same damaged PKLs are run again with signature verification skipped, so they are also
    // fed through the loader without the signature check.
    _Survives("fixtures/dcp/interop-signed/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml", [](std::istream& in) {
        Pkl::LoadOptions options;
        options.skipSignatureVerification = true;
        Pkl().Load(in, options);
    });
}

TEST(DocumentRobustnessTest, DamagedVolIndexes)
{
    _Survives("fixtures/dcp/smpte-plain/VOLINDEX.xml", [](std::istream& in) { VolIndex().Load(in); });
}
