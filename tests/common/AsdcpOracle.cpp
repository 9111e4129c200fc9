/*
 * Drives the reference asdcplib command-line tools through the shell to make track files from
 * fixtures and generated frames, to extract a file's items as SHA-1 digests, and to read fields
 * from asdcp-info's output. Every path is passed through ShellQuote. _Run throws with the tool's
 * output on a non-zero exit. The query functions instead return that output in place of the
 * answer, so a comparison in a test fails and shows it.
 */
#include "AsdcpOracle.h"

#include "TestPaths.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Orvane::Test {

namespace {

std::string _Tool(const std::string& name) { return ShellQuote(SharedPath("tools/asdcplib/" + name)); }

void _Run(const std::string& command)
{
    std::string output;
    // stderr is merged into the output so the exception carries the tool's reasons.
    if (RunCommand(command + " 2>&1", &output) != 0)
        throw std::runtime_error(command + " failed: " + output);
}

std::string _Number(int index)
{
    char name[16];
    // Six zero-padded digits make names sort in frame order: 7 gives "000007", which sorts before
    // "000012".
    std::snprintf(name, sizeof name, "%06d", index);
    return name;
}

// The attribute's value in the document set to the text.
void _SetAttribute(std::string& document, const std::string& name, const std::string& value)
{
    // The leading space and the `="` make only a whole attribute name match, not one that merely
    // ends with it.
    const std::size_t at = document.find(" " + name + "=\"");
    if (at == std::string::npos)
        throw std::runtime_error("the timed-text fixture's document has no " + name);
    // Skips the space, `=` and opening quote: for "TimeIn" found at p, the value starts at p + 9.
    const std::size_t start = at + name.size() + 3;
    // Replaces everything up to the closing quote.
    document.replace(start, document.find('"', start) - start, value);
}

} // namespace

AsdcpExtraction AsdcpExtract(const std::string& file, AsdcpEssence essence, const std::string& keyHex, int frames)
{
    TempDir folder;
    // Every extracted file is named by this prefix "x" plus the tool's suffix, which the digest
    // loop strips again.
    const std::string prefix = folder / "x";
    // Both options are optional: no key gives no -k/-m, and a non-positive frame count gives no -d
    // limit.
    const std::string key = (keyHex.empty() ? "" : " -k " + keyHex + " -m") +
                            (frames > 0 ? " -d " + std::to_string(frames) : "");
    std::string command;
    switch (essence) {
    case AsdcpEssence::Ordinary:
        command = _Tool("asdcp-test") + key + " -x " + ShellQuote(prefix) + " " + ShellQuote(file);
        break;
    case AsdcpEssence::Stereoscopic:
        command = _Tool("asdcp-test") + key + " -3 -x " + ShellQuote(prefix) + " " + ShellQuote(file);
        break;
    case AsdcpEssence::Atmos:
        command = _Tool("asdcp-unwrap") + key + " " + ShellQuote(file) + " " + ShellQuote(prefix);
        break;
    }
    AsdcpExtraction result;
    // The exit code and output are recorded rather than thrown, so tests can check that the tool
    // refuses a file.
    result.exitCode = RunCommand(command + " 2>&1", &result.output);
    std::string listing;
    // Timed-text resources are named by their ids, without the prefix.
    RunCommand("cd " + ShellQuote(folder.Path()) + " && sha1sum -- *", &listing);
    std::istringstream lines(listing);
    std::string digest;
    std::string name;
    // Each sha1sum line is a digest followed by a file name.
    while (lines >> digest >> name) {
        if (name == "x")
            name = "document";  // the timed-text XML is written under the prefix itself
        else if (name.rfind("x", 0) == 0)
            name = name.substr(1);
        result.digests[name] = digest;
    }
    return result;
}

std::string AsdcpMakeStereoscopic(const std::string& folder, int frames, bool smpte)
{
    const std::string left = folder + "/left";
    const std::string right = folder + "/right";
    const std::string extracted = folder + "/mono";
    _Run("mkdir -p " + ShellQuote(left) + " " + ShellQuote(right) + " " + ShellQuote(extracted));
    // Writes the fixture's first codestream as mono/f000000.j2c, used below for every right-eye
    // frame.
    _Run(_Tool("asdcp-test") + " -d 1 -x " + ShellQuote(extracted + "/f") + " " +
         ShellQuote(SharedPath("fixtures/dcp/smpte-plain/video.mxf")));
    // Every edit unit gets the same two codestreams, so the file's frames are identical.
    for (int i = 0; i < frames; ++i) {
        _Run("cp " + ShellQuote(SharedPath("fixtures/mxf/frame.j2c")) + " " + ShellQuote(left + "/" + _Number(i) + ".j2c"));
        _Run("cp " + ShellQuote(extracted + "/f000000.j2c") + " " + ShellQuote(right + "/" + _Number(i) + ".j2c"));
    }
    const std::string path = folder + (smpte ? "/stereoscopic-smpte.mxf" : "/stereoscopic-interop.mxf");
    // -L selects SMPTE labels, -3 stereoscopic input and -c the output file.
    _Run(_Tool("asdcp-test") + (smpte ? " -L" : "") + " -3 -c " + ShellQuote(path) + " " + ShellQuote(left) + " " +
         ShellQuote(right));
    return path;
}

std::string AsdcpAtmosFrame(int index)
{
    // Sizes and contents vary with the index: frame 2 is 1000 + 74 = 1074 bytes, and byte k is (7k
    // + 13·index) modulo 256, so frame 1 starts with 13.
    std::string frame(1000 + 37 * index, '\0');
    for (std::size_t k = 0; k < frame.size(); ++k)
        frame[k] = static_cast<char>(k * 7 + static_cast<std::size_t>(index) * 13);
    return frame;
}

std::string AsdcpMakeAtmos(const std::string& folder, int frames, const std::string& keyHex)
{
    const std::string frameFolder = folder + "/atmos-frames";
    _Run("mkdir -p " + ShellQuote(frameFolder));
    for (int i = 0; i < frames; ++i)
        std::ofstream(frameFolder + "/" + _Number(i) + ".atmos", std::ios::binary) << AsdcpAtmosFrame(i);
    const std::string path = folder + (keyHex.empty() ? "/atmos.mxf" : "/atmos-encrypted.mxf");
    _Run(_Tool("asdcp-wrap") + " -L" + (keyHex.empty() ? "" : " -k " + keyHex) + " " + ShellQuote(frameFolder) + " " +
         ShellQuote(path));
    return path;
}

std::string AsdcpMakeTimedText(const std::string& folder, const std::string& language, int frames)
{
    // asdcp-wrap finds the resources by their ids in the folder it runs in.
    const std::string parts = folder + "/timed-text-parts";
    _Run("mkdir -p " + ShellQuote(parts));
    _Run(_Tool("asdcp-test") + " -x " + ShellQuote(parts + "/document") + " " +
         ShellQuote(SharedPath("fixtures/mxf/timed-text-smpte.mxf")));
    std::ifstream in(parts + "/document", std::ios::binary);
    std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string open = "<dcst:Language>";
    const std::size_t at = document.find(open);
    // When the opening tag is missing, find from npos also returns npos, so the single check below
    // covers both tags.
    const std::size_t end = document.find("</dcst:Language>", at);
    if (at == std::string::npos || end == std::string::npos)
        throw std::runtime_error("the timed-text fixture's document has no Language");
    document.replace(at + open.size(), end - at - open.size(), language);
    if (frames > 0) {
        char timeOut[16];
        // At 24 frames a second: 100 frames give 4 seconds and 4 frames, "00:00:04:04".
        std::snprintf(timeOut, sizeof timeOut, "%02d:%02d:%02d:%02d", frames / 24 / 3600, frames / 24 / 60 % 60,
                      frames / 24 % 60, frames % 24);
        _SetAttribute(document, "TimeIn", "00:00:00:00");
        _SetAttribute(document, "TimeOut", timeOut);
    }
    std::ofstream(parts + "/subtitle.xml", std::ios::binary) << document;
    const std::string path = folder + "/timed-text.mxf";
    // Runs inside the parts folder so the wrapper finds the resources by their ids.
    _Run("cd " + ShellQuote(parts) + " && " + _Tool("asdcp-wrap") + " -L subtitle.xml " + ShellQuote(path));
    return path;
}

std::string AsdcpTimedTextLanguages(const std::string& file)
{
    std::string output;
    if (RunCommand(_Tool("asdcp-info") + " -d " + ShellQuote(file) + " 2>&1", &output) != 0)
        return "asdcp-info failed: " + output;
    const std::string label = "RFC5646LanguageTagList: ";
    const std::size_t at = output.find(label);
    if (at == std::string::npos)
        return std::string();
    // The value runs to the end of its line; if no newline follows, find gives npos and substr
    // takes the rest.
    return output.substr(at + label.size(), output.find('\n', at) - at - label.size());
}

std::string AsdcpIdentity(const std::string& file, const std::string& field)
{
    std::string output;
    if (RunCommand(_Tool("asdcp-info") + " -i " + ShellQuote(file) + " 2>&1", &output) != 0)
        return "asdcp-info failed: " + output;
    std::istringstream lines(output);
    const std::string label = field + ": ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(label);
        // The label must be the first text after the indentation, so it does not match the tail of
        // a longer field's name.
        if (at != std::string::npos && line.find_first_not_of(' ') == at)
            return line.substr(at + label.size());
    }
    return std::string();
}

std::string AsdcpUnknownLabels(const std::string& file, AsdcpEssence essence)
{
    std::string output;
    const std::string stereo = essence == AsdcpEssence::Stereoscopic ? " -3" : "";
    if (RunCommand(_Tool("asdcp-info") + stereo + " -H " + ShellQuote(file) + " 2>&1", &output) != 0)
        return "asdcp-info failed: " + output;
    std::istringstream lines(output);
    std::string line;
    std::string unknown;
    while (std::getline(lines, line)) {
        // Collects every line naming an unknown label; the tool prints these in two wordings.
        if (line.find("Unknown") != std::string::npos || line.find("unknown UL") != std::string::npos)
            unknown += line + "\n";
    }
    return unknown;
}

} // namespace Orvane::Test
